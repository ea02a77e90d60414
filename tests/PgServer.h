#pragma once
// A throwaway database server for the tests (PgCluster.h) that fails the test, rather than
// throwing, where something goes wrong; a server that did not start leaves an object that fails
// every use.

#include "OrdinaryUser.h"
#include "PgCluster.h"

#include <exception>
#include <gtest/gtest.h>
#include <optional>
#include <string>

class PgServer {
public:
    using Fsync = PgCluster::Fsync;

    explicit PgServer(Fsync fsync = Fsync::Off) {
        try {
            cluster_.emplace(fsync);
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
        }
    }

    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    ~PgServer() {
        if (cluster_)
            Report([&] { cluster_->Stop(); });
    }

    static constexpr const char *Admin = PgCluster::Admin;

    // A libpq URI that reaches this server through its socket.
    std::string Uri(const std::string &user = Admin, const std::string &db = "postgres") const {
        return cluster_ ? cluster_->Uri(user, db) : std::string();
    }
    std::string SocketFolder() const { return cluster_ ? cluster_->Folder() : std::string(); }
    int Port() const { return cluster_ ? cluster_->Port() : 0; }

    // Runs SQL as the superuser; the test fails with psql's complaint when it fails.
    void Sql(const std::string &sql, const std::string &db = "postgres") const {
        Report([&] { cluster_->Sql(sql, db); });
    }
    // psql's unaligned, tuples-only output of a query, without the whitespace around it.
    std::string Query(const std::string &sql, const std::string &db = "postgres") const {
        std::string out;
        Report([&] { out = cluster_->Query(sql, db); });
        return out;
    }

    void StopImmediately() {
        Report([&] { cluster_->StopImmediately(); });
    }
    // Starts again on the same data and socket.
    void Start() {
        Report([&] { cluster_->Start(); });
    }
    bool Running() const { return cluster_ && cluster_->Running(); }

private:
    // The step's complaint fails the test, which goes on.
    template <typename Step> void Report(Step step) const {
        if (!cluster_) {
            ADD_FAILURE() << "the database server never started";
            return;
        }
        try {
            step();
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
        }
    }

    std::optional<PgCluster> cluster_;
};
