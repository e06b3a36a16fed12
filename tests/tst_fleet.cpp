// SPDX-License-Identifier: MIT
#include "support/Fleet.h"
#include "support/ServerLoad.h"

#include <random>

namespace
{
int sendTo(const QString& url, const QByteArray& row, const QByteArray& token = Secret)
{
    return RawClient(url).post(LogPath, token, logBody(row));
}
} // namespace

class tst_fleet : public QObject
{
    Q_OBJECT

private:
    static ProgramResult server(const QStringList& arguments)
    {
        return runProgram("flightserver"_l1, arguments);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(Postgres().isRunning(), "this test needs PostgreSQL (Debian package postgresql)");
    }

    void countsAndKeeps()
    {
        Fleet fleet;
        const QString url = fleet.servers[0]->url;
        const QByteArray odd = R"({ "id" : "od\u0064", "x":1.50 ,"y":"\u0000 ä"})";
        QCOMPARE(sendTo(url, odd + ',' + odd), 0);
        QCOMPARE(sendTo(fleet.servers[1]->url, odd), 0);
        for (const char* mission : {R"({"id":"m1","name":"first"})", R"({"id":"m1","name":"last"})"}) {
            QCOMPARE(RawClient(url).post("/flight/upload", Secret, QByteArray("data=") + mission), 0);
        }
        QByteArray many;
        for (int n = 0; n < 4500; ++n) { // more than one transaction takes
            many += ',' + logRow("n" + QByteArray::number(n));
        }
        QCOMPARE(sendTo(url, many.mid(1)), 0);
        const PgRows rows = fleet.primary->select(
            "SELECT owner || ' ' || kind || ' ' || mission || ' ' || times, json FROM \"row\" WHERE id IN "
            "('odd','m1') ORDER BY kind");
        QCOMPARE(rows.text(0, 0), std::string("demo flight_mission m1 2"));
        QCOMPARE(rows.text(0, 1), std::string(R"({"id":"m1","name":"last"})"));
        QCOMPARE(rows.text(1, 0), std::string("demo flight_monitor_detail_log m1 3"));
        QCOMPARE(rows.text(1, 1), odd.toStdString());
        QCOMPARE(fleet.ids().size(), 4502);
    }

    /// A token counts at every server: a new one soon, a revoked one at once.
    void tokens()
    {
        Fleet fleet({"--require-token"_l1});
        const auto token = [&fleet](const QStringList& words) {
            return server(QStringList{"token"_l1} + words + QStringList{"--ledger"_l1, fleet.uri()})
                .out.trimmed();
        };
        const QByteArray good = token({"add"_l1, "north"_l1});
        for (const auto& each : fleet.servers) {
            QTRY_COMPARE(sendTo(each->url, logRow("a"), good), 0);
        }
        QCOMPARE(token({"revoke"_l1, "north"_l1}), QByteArray("1 token revoked"));
        for (const auto& each : fleet.servers) {
            QCOMPARE(sendTo(each->url, logRow("b"), good), 403);
        }
        QCOMPARE(fleet.ids(), QSet<QByteArray>{"a"});
    }

    /// The standby is gone, and somebody ends the wait for it: the row is on one disk only.
    void endedWait()
    {
        Fleet fleet;
        QCOMPARE(sendTo(fleet.servers[0]->url, logRow("a")), 0);
        fleet.standby->kill(SIGKILL);
        QCOMPARE(sendTo(fleet.servers[0]->url, logRow("a")), 500); // though it is there
        std::thread impatient([&fleet] {
            const char* const End =
                "SELECT count(pg_cancel_backend(pid)) FROM pg_stat_activity WHERE wait_event='SyncRep'";
            while (fleet.primary->select(End).number(0, 0) == 0) {
            }
        });
        const int status = sendTo(fleet.servers[0]->url, logRow("b"));
        impatient.join();
        QCOMPARE(status, 500);
        QVERIFY(fleet.standby->start());
        QTRY_COMPARE_WITH_TIMEOUT(sendTo(fleet.servers[0]->url, logRow("b")), 0, 20000);
    }

    /// Databases and servers die and hang at random under load: what was acknowledged is there.
    void kills()
    {
        const int rounds = qMax(4, qEnvironmentVariableIntValue("KV_KILLS"));
        std::mt19937 random(static_cast<unsigned int>(qEnvironmentVariableIntValue("KV_SEED")));
        for (int round = 0; round < rounds; ++round) {
            Fleet fleet;
            Senders north(fleet.servers[0]->url, 4, "n" + QByteArray::number(round));
            Senders south(fleet.servers[1]->url, 4, "s" + QByteArray::number(round));
            QTRY_VERIFY(north.count() > 100 && south.count() > 100);
            switch (rounds > 4 ? random() % 4 : static_cast<unsigned int>(round)) {
            case 0:
                fleet.failOver();
                break;
            case 1: // it hangs, and is ended only when the standby has taken over
                fleet.primary->kill(SIGSTOP);
                QTRY_VERIFY_WITH_TIMEOUT(north.failed() > 0 && south.failed() > 0, 10000);
                fleet.failOver();
                break;
            case 2:
                fleet.standby->kill(SIGKILL);
                fleet.primary->followSynchronously("");
                break;
            default:
                fleet.servers[0]->kill();
                break;
            }
            const int before = south.count();
            QTRY_VERIFY_WITH_TIMEOUT(south.count() > before + 100, 20000);
            north.end();
            south.end();
            QVERIFY(fleet.ids().contains(north.acknowledged() + south.acknowledged()));
        }
    }

    /// One line that says what to do, and nothing is served.
    void badInput()
    {
        Postgres primary;
        Postgres standby(&primary);
        const auto refused = [](const QString& uri, const QStringList& words = {"--port"_l1, "0"_l1}) {
            const ProgramResult result = server(words + QStringList{"--ledger"_l1, uri});
            return result.exitCode == 2 && result.err.count('\n') == 1 ? result.err : QByteArray();
        };
        const QString uri = primary.uri();
        const QStringList init{"ledger"_l1, "init"_l1};
        QVERIFY(refused("postgresql://fleet@127.0.0.1:1/flights"_l1).contains("refused"));
        const QByteArray wrong = refused("postgresql://fleet:geheim@127.0.0.1:x/flights"_l1);
        QVERIFY(wrong.contains("port") && !wrong.contains("geheim"));
        QVERIFY(refused("postgresql://%zz"_l1).contains("no address"));
        QVERIFY(refused(uri).contains("\"flightserver ledger init"));
        QVERIFY(refused(standby.uri() + "?target_session_attrs=read-write"_l1).contains("only a standby"));
        primary.execute("CREATE ROLE guest LOGIN; REVOKE CREATE ON SCHEMA public FROM PUBLIC");
        QVERIFY(refused(QString(uri).replace("fleet@"_l1, "guest@"_l1), init).contains("may make tables"));
        primary.execute("CREATE TABLE other(x int)");
        QVERIFY(refused(uri, init).contains("something else"));
        primary.execute("DROP TABLE other");
        QCOMPARE(server(init + QStringList{"--ledger"_l1, uri}).exitCode, 0);
        primary.execute("UPDATE ledger SET version=99");
        QVERIFY(refused(uri).contains("newer flightserver"));
        primary.execute("UPDATE ledger SET version=0");
        QVERIFY(refused(uri).contains("\"ledger init\""));
        primary.execute("UPDATE ledger SET version=1");
        const IngestServer careful({"--ledger"_l1, uri, "--require-sync"_l1, "--token"_l1, "secret"_l1});
        QCOMPARE(sendTo(careful.url, logRow("a")), 500);
        primary.followSynchronously();
        QTRY_COMPARE(sendTo(careful.url, logRow("a")), 0);
    }
};

QTEST_GUILESS_MAIN(tst_fleet)
#include "tst_fleet.moc"
