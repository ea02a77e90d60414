// The throwaway database server of the tests: reached through its socket only, run as nobody
// under root, durable across an immediate stop when asked, and gone with its folder afterwards.

#include "PgServer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace {

// Whether a process lives: a zombie no longer counts, whoever is to collect it.
bool Lives(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string number, name, state;
    return stat >> number >> name >> state && state != "Z";
}

TEST(PgServer, AnswersThroughTheSocketInItsFolderOnly) {
    setenv("PGHOST", "/nonexistent", 1);
    PgServer pg;
    ASSERT_TRUE(pg.Running());
    EXPECT_EQ(std::getenv("PGHOST"), nullptr);
    // Set afterwards, a PG variable still does not reach the tools.
    setenv("PGAPPNAME", "leaked", 1);
    EXPECT_EQ(pg.Query("SHOW application_name"), "psql");
    unsetenv("PGAPPNAME");

    EXPECT_EQ(pg.Query("SELECT 1"), "1");
    const std::pair<const char *, std::string> settings[] = {
        {"listen_addresses", ""}, // no TCP at all
        {"unix_socket_directories", pg.SocketFolder()},
        {"port", std::to_string(pg.Port())},
        {"fsync", "off"},
    };
    for (const auto &[name, value] : settings)
        EXPECT_EQ(pg.Query(std::string("SHOW ") + name), value) << name;
    struct stat socket {};
    const std::string socketFile = pg.SocketFolder() + "/.s.PGSQL." + std::to_string(pg.Port());
    ASSERT_EQ(stat(socketFile.c_str(), &socket), 0) << socketFile;
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_uid, geteuid() == 0 ? OrdinaryUserId : geteuid()) << "the server's user";

    // A URI given as psql's database overrides its -h, -p and -U: only the URI names the way.
    pg.Sql("CREATE ROLE reader LOGIN");
    pg.Sql("CREATE DATABASE \"shop floor\" OWNER reader");
    EXPECT_EQ(pg.Query("SELECT current_user || ' ' || current_database()",
                       pg.Uri("reader", "shop floor")),
              "reader shop floor");
}

TEST(PgServer, KeepsACommittedRowThroughAnImmediateStop) {
    PgServer pg(PgServer::Fsync::On);
    EXPECT_EQ(pg.Query("SHOW fsync"), "on");
    pg.Sql("CREATE TABLE chips (name text)");
    pg.Sql("INSERT INTO chips VALUES ('24C02')");
    pg.StopImmediately();
    EXPECT_FALSE(pg.Running());
    EXPECT_NONFATAL_FAILURE(pg.Sql("SELECT 1"), "psql failed");

    pg.Start();
    ASSERT_TRUE(pg.Running());
    EXPECT_EQ(pg.Query("SELECT name FROM chips"), "24C02");
}

TEST(PgServer, LeavesNoProcessAndNoFolderBehind) {
    std::string folder;
    pid_t postmaster = 0;
    {
        PgServer pg;
        folder = pg.SocketFolder();
        // The socket's lock file names the postmaster on its first line.
        std::ifstream(folder + "/.s.PGSQL." + std::to_string(pg.Port()) + ".lock") >> postmaster;
        ASSERT_GT(postmaster, 0);
        ASSERT_TRUE(Lives(postmaster));
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_FALSE(Lives(postmaster));
}

} // namespace
