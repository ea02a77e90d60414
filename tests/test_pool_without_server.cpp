// A build without libpq: every use of a server says that this build cannot reach one, and how to
// get a build that can, rather than falling back to a file.

#include "ServerPool.h"

#include <gtest/gtest.h>

TEST(PoolWithoutServer, aServerAddressIsRefusedSayingHowToGetSupport) {
    EXPECT_FALSE(pool::Supported());
    try {
        pool::ServerPool::Connect("postgresql://line:pw@db/velmora");
        ADD_FAILURE() << "a build without libpq connected";
    } catch (const production::PoolError &e) {
        EXPECT_EQ(e.code(), production::PoolError::Code::NoSupport);
        const std::string text = e.what();
        EXPECT_NE(text.find("no PostgreSQL support"), std::string::npos) << text;
        EXPECT_NE(text.find("libpq-dev"), std::string::npos) << text;
        EXPECT_NE(text.find("-DVELMORA_POSTGRESQL=ON"), std::string::npos) << text;
    }
}
