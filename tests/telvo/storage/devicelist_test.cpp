/*
 * Checks the table of known devices: which members of a Device it keeps, how a store turns into an
 * insert or an update, and what comes back for rows with gaps. idPc is not taken from the record
 * but set from last when the row is made, and later stores leave it alone. Expected rows are
 * compared as raw columns, so the column order of the table matters as well.
 */
#include "storagetest.h"

#include "telvo/storage/devicelistdao.h"

using namespace kestravon;
using namespace storagetest;

class DeviceListTest : public DatabaseTest
{
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        list.create();
    }

    // Fills members the table keeps as well as some it drops (name, vars, flags) and an idPc it
    // must not take over, so that a read shows which is which.
    static Device device(const char *id, long long last)
    {
        Device d;
        d.id = id;
        d.family = 3;
        d.model = -1;
        d.userName = "Sala do servidor";
        d.userProd = "Nobreak";
        d.version = "1.2";
        d.idPc = "ignored";
        d.last = last;
        d.name = "not kept";
        d.vars.vInput = 220.0f;
        d.flags.connected = true;
        return d;
    }

    DeviceListDAO list { &db };
};

TEST_F(DeviceListTest, IdPcIsTheTimeOfTheFirstStore)
{
    list.store(device("0000000A01", 5999));
    EXPECT_EQ(outside("SELECT * FROM DEVICELIST"),
              "0000000A01|3|-1|Sala do servidor|Nobreak|1.2|5999|5999");

    Device later = device("0000000A01", 86400123);
    later.userName = "Recepção";
    later.version = "1.3";
    // An empty idPc does not clear the stored 5999; of the two times only last moves on, to
    // 86400123.
    later.idPc = "";
    list.store(later);
    EXPECT_EQ(outside("SELECT * FROM DEVICELIST"),
              "0000000A01|3|-1|Recepção|Nobreak|1.3|5999|86400123");

    const Device back = list.select("0000000A01");
    EXPECT_EQ(back.id, "0000000A01");
    EXPECT_EQ(back.idPc, "5999");
    EXPECT_EQ(back.last, 86400123);
    EXPECT_EQ(back.family, 3);
    EXPECT_EQ(back.model, -1);
    EXPECT_EQ(back.userName, "Recepção");
    EXPECT_EQ(back.userProd, "Nobreak");
    EXPECT_EQ(back.version, "1.3");
    // What the table does not keep reads back at the record's defaults.
    EXPECT_EQ(back.name, "");
    EXPECT_EQ(back.vars.vInput, 0.0f);
    EXPECT_EQ(back.vars.lineSense, 12);
    EXPECT_FALSE(back.flags.connected);

    // A negative time is written as a plain signed number.
    list.insert(device("0000000B02", -42));
    EXPECT_EQ(outside("SELECT idPc, last FROM DEVICELIST WHERE id = '0000000B02'"), "-42|-42");
}

TEST_F(DeviceListTest, SelectRemoveAndInsertTwice)
{
    EXPECT_EQ(list.select("0000000A01").id, "");
    list.remove("0000000A01");
    list.store(device("0000000A01", 1));
    // insert() alone does not replace: the second one fails on the existing id and the row keeps
    // last 1, whereas store() would have updated it.
    EXPECT_EQ(failure([&] { list.insert(device("0000000A01", 2)); }).code, -330);
    EXPECT_EQ(outside("SELECT last FROM DEVICELIST"), "1");
    list.remove(std::string("0000000A01"));
    EXPECT_EQ(outside("SELECT count(*) FROM DEVICELIST"), "0");
    // An update of an id without a row writes nothing.
    list.update(device("0000000A01", 3));
    EXPECT_EQ(outside("SELECT count(*) FROM DEVICELIST"), "0");
}

TEST_F(DeviceListTest, SelectAllIsKeyedByIdAndSkipsRowsWithoutOne)
{
    EXPECT_TRUE(list.selectAll().empty());
    exec("INSERT INTO DEVICELIST VALUES ('0000000C03', 1, 2, 'c', '', '', '30', 30)");
    // The row with the empty id is the one left out, which makes three entries of four rows.
    exec("INSERT INTO DEVICELIST VALUES ('', 1, 2, 'none', '', '', '', 0)");
    exec("INSERT INTO DEVICELIST VALUES ('0000000A01', 4, 5, 'a', '', '', '10', 10)");
    exec("INSERT INTO DEVICELIST (id, userName) VALUES ('0000000B02', 'b')");
    const std::map<std::string, Device> all = list.selectAll();
    ASSERT_EQ(all.size(), 3u);
    // std::map iterates by key, so 0000000A01 comes first although 0000000C03 was inserted before
    // it.
    auto it = all.begin();
    EXPECT_EQ(it->first, "0000000A01");
    EXPECT_EQ(it->second.id, "0000000A01");
    EXPECT_EQ(it->second.model, 5);
    EXPECT_EQ(it->second.idPc, "10");
    ++it;
    EXPECT_EQ(it->second.userName, "b");
    // Empty (NULL) columns read as the record's defaults.
    EXPECT_EQ(it->second.family, Device().family);
    EXPECT_EQ(it->second.last, 0);
    ++it;
    EXPECT_EQ(it->second.userName, "c");
}
