#pragma once

#include <qel/net/httpserver.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <string>

namespace nettest {

// An HTTP server whose requests go to a script the test gives (or to the static file server).
class ScriptedServer : public qel::HttpServer
{
public:
    using Script = std::function<void(qel::HttpServerRequest &, qel::HttpServerResponse &)>;

    explicit ScriptedServer(Script script = Script())
        : m_script(std::move(script))
    { }
    ~ScriptedServer() override { stop(); }

    // Requests of this method (a HttpServerRequest method code; none at first) run without the
    // request lock. Before the start.
    void setUnlockedMethod(int method) { m_unlockedMethod = method; }

    void onEvent(qel::HttpServerRequest &request, int event,
                 qel::HttpServerResponse &response) override
    {
        if (event == EventRequest && m_script)
            m_script(request, response);
        else
            HttpServer::onEvent(request, event, response);
    }

protected:
    bool needsRequestLock(const qel::HttpServerRequest &request) const override
    {
        return request.getMethod() != m_unlockedMethod;
    }

private:
    Script m_script;
    int m_unlockedMethod = -1;
};

// A web folder in a temporary directory.
class WebFolder
{
public:
    WebFolder() { QDir(m_dir.path()).mkpath("list"); }

    std::string root() const { return m_dir.path().toStdString(); }
    std::string path(const std::string &name) const { return root() + "/" + name; }
    bool exists(const std::string &name) const { return QFile::exists(path(name).c_str()); }

    void write(const std::string &name, const std::string &content, bool executable = false)
    {
        QFile file(path(name).c_str());
        file.open(QIODevice::WriteOnly);
        file.write(content.data(), static_cast<qint64>(content.size()));
        if (executable)
            file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeGroup
                                | QFile::ExeOther);
    }

private:
    QTemporaryDir m_dir;
};

} // namespace nettest
