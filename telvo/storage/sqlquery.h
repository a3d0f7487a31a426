#pragma once

#include "qel/object.h"
#include "qel/variant.h"

#include <QSqlQuery>

#include <string>

namespace qel {

class SqlDataBase;

// One prepared statement of a SqlDataBase, its bound values and its result cursor. A value: its
// copies share the statement. It must not outlive the database object that prepared it.
class SqlQuery : public Object
{
public:
    SqlQuery();
    SqlQuery(const SqlQuery &other);
    SqlQuery &operator=(const SqlQuery &other);
    ~SqlQuery() override;

    // 0 for the first "?".
    virtual void bindValue(int position, const Variant &value);
    // A placeholder such as ":id".
    virtual void bindValue(const char *name, const Variant &value);
    virtual void bindValue(const std::string &name, const Variant &value);
    // The number of rows the statement changed; throws DataException (-330) on failure.
    virtual int exec();
    // Column of the current row, from 0.
    virtual Variant value(int column) const;
    virtual bool first();
    virtual bool last();
    virtual bool next();
    virtual bool previous();
    virtual bool seek(int index, bool relative = false);
    virtual int columnCount() const;
    // -1 when the current record has no such field.
    virtual int indexOf(const char *name) const;
    virtual int indexOf(const std::string &name) const;
    virtual Variant lastInsertId() const;

private:
    friend class SqlDataBase;
    explicit SqlQuery(const QSqlQuery &query);

    QSqlQuery m_query;
};

} // namespace qel
