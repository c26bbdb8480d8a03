// Test support: the PostgreSQL cluster that the ctest fixture started
// (pg_cluster.sh), named by METAHOST_TEST_PG_STATE. Each test makes a
// database of its own in it, dropped when the test ends.
#pragma once

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace testsupport {

struct PgCluster {
    std::string dir;   // its Unix socket's directory
    std::string port;  // on 127.0.0.1 too
    std::string user;  // a superuser
};

// The cluster that pg_cluster.sh started with state file `state`.
inline std::optional<PgCluster> pg_cluster_of(const std::string& state) {
    std::ifstream in(state);
    std::map<std::string, std::string> fields;
    for (std::string line; std::getline(in, line);) {
        if (const size_t eq = line.find('='); eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (fields["port"].empty()) return std::nullopt;
    return PgCluster{fields["dir"], fields["port"], fields["user"]};
}

// The cluster, when the test runs inside the ctest fixture.
inline std::optional<PgCluster> pg_cluster() {
    const char* state = std::getenv("METAHOST_TEST_PG_STATE");
    if (state == nullptr) return std::nullopt;
    return pg_cluster_of(state);
}

// Runs SQL as the superuser on database `db`; throws with the server's
// message. Answers the first column of the first row, if any.
inline std::string pg_run(const PgCluster& c, const std::string& db, const std::string& sql) {
    const std::string conninfo = "host=" + c.dir + " port=" + c.port + " user=" + c.user + " dbname=" + db;
    PGconn* conn = PQconnectdb(conninfo.c_str());
    std::string error, value;
    if (PQstatus(conn) != CONNECTION_OK) {
        error = PQerrorMessage(conn);
    } else {
        PGresult* r = PQexec(conn, sql.c_str());
        if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) error = PQerrorMessage(conn);
        if (PQntuples(r) > 0 && PQnfields(r) > 0) value = PQgetvalue(r, 0, 0);
        PQclear(r);
    }
    PQfinish(conn);
    if (!error.empty()) throw std::runtime_error(sql + ": " + error);
    return value;
}

// A database of its own for one test, dropped with this.
class PgDatabase {
public:
    explicit PgDatabase(PgCluster cluster) : cluster_(std::move(cluster)) {
        static std::atomic<int> made{0};
        name_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(++made);
        pg_run(cluster_, "postgres", "CREATE DATABASE " + name_);
    }
    PgDatabase(const PgDatabase&) = delete;
    PgDatabase& operator=(const PgDatabase&) = delete;
    ~PgDatabase() {
        try {
            pg_run(cluster_, "postgres", "DROP DATABASE " + name_ + " WITH (FORCE)");
        } catch (const std::exception&) {
            // The cluster goes at the end of the run anyway.
        }
    }

    const PgCluster& cluster() const { return cluster_; }
    const std::string& name() const { return name_; }
    // Its location over loopback TCP, as role `user`.
    std::string location(const std::string& user = "") const {
        return "postgresql://" + (user.empty() ? cluster_.user : user) + "@127.0.0.1:" + cluster_.port + "/" + name_;
    }
    std::string run(const std::string& sql) const { return pg_run(cluster_, name_, sql); }

private:
    PgCluster cluster_;
    std::string name_;
};

}  // namespace testsupport
