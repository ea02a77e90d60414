// The Production tab with its counter in a pool on a database server: an entry that names no
// server, or one out of reach, is refused before the first frame without showing its password; a
// batch draws its numbers from the named pool on a throwaway server, which keeps the record; a
// server lost mid-chip ends the batch showing the chip it did not take.

#include "ProductionTabFixture.h"

#include "PgServer.h"
#include "ServerPool.h"

#include <QGuiApplication>
#include <QTimer>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

TEST_F(ProductionTabTest, aServerEntryThatNamesNoServerOrOneOutOfReachIsRefusedBeforeAnyFrame) {
    const char *password = "Secr3tPw";
    struct Case {
        const char *server;
        int box;
        const char *names; // what the box says of it; nullptr: nothing in particular
    };
    const Case cases[] = {
        {"db.example:5432/velmora", 43, nullptr},
        {"host=db.example user=line password=Secr3tPw", 43, nullptr},
        {"postgresq://line:Secr3tPw@db.example/velmora", 43, nullptr},
        {"postgresql://line:Secr3tPw@/velmora?host=/nonexistent-folder-xyz&connect_timeout=2", 0,
         pool::Supported() ? "line:***@/velmora?host=/nonexistent-folder-xyz"
                           : "no PostgreSQL support"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.server);
        Enter(QStringLiteral("1000"));
        ui->edtServer->setText(QString::fromLatin1(c.server));
        dialogs.shown.clear();
        ui->btnChargeStarten->click();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        const ShownBox &box = dialogs.shown.back();
        EXPECT_EQ(box.number, c.box) << box.text.toStdString();
        EXPECT_FALSE(box.text.contains(QLatin1String(password))) << box.text.toStdString();
        if (c.names) {
            EXPECT_TRUE(box.text.contains(QLatin1String(c.names))) << box.text.toStdString();
        }
        EXPECT_TRUE(sim->Received().empty());
        EXPECT_FALSE(ui->btnNaechsterChip->isEnabled());
        // Nothing drawn from a counter of this computer instead, and the window usable again.
        EXPECT_FALSE(QDir(stateDir.filePath(QStringLiteral("velmora"))).exists());
        EXPECT_TRUE(form->isEnabled() && ui->btnChargeStarten->isEnabled());
        EXPECT_TRUE(ui->edtServer->isEnabled()) << "to be put right";
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

// A server that takes the connection and never answers: meanwhile the window is painted, busy and
// shows it, until the address's time-out ends the wait with the box.
TEST_F(ProductionTabTest, aServerThatNeverAnswersLeavesTheWindowPaintedUntilItsTimeOut) {
    if (!pool::Supported())
        GTEST_SKIP() << "this build has no PostgreSQL support";
    const QString folder = workDir.filePath(QStringLiteral("silent"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::string path =
        QFile::encodeName(folder + QStringLiteral("/.s.PGSQL.5432")).toStdString();
    struct Listener {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ~Listener() {
            if (fd >= 0)
                close(fd);
        }
    } listener;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener.fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.fd, 4), 0); // the kernel takes the connection; nothing answers

    int busyTicks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, form.get(), [&] {
        if (!form->isEnabled() && QGuiApplication::overrideCursor())
            ++busyTicks;
    });
    ticker.start(20);
    Enter(QStringLiteral("1000"));
    ui->edtServer->setText(QStringLiteral("postgresql://line@/velmora?host=") + folder +
                           QStringLiteral("&connect_timeout=2"));
    dialogs.shown.clear();
    ui->btnChargeStarten->click();
    ticker.stop();
    EXPECT_GT(busyTicks, 10) << "the window was not painted while the server was waited for";
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown.back().number, 0) << dialogs.shown.back().text.toStdString();
    EXPECT_TRUE(sim->Received().empty());
    EXPECT_TRUE(form->isEnabled() && ui->btnChargeStarten->isEnabled());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(ProductionTabTest, theServerEntrySaysWhatEmptyMeansInTheWindowsLanguage) {
    for (int language : {1, 0}) {
        Pick(ui->cmbSprache, language);
        const QString hint = ui->edtServer->placeholderText();
        EXPECT_TRUE(hint.contains(QLatin1String("postgresql://"))) << hint.toStdString();
        EXPECT_TRUE(hint.startsWith(language == 1 ? QLatin1String("empty") : QLatin1String("leer")))
            << hint.toStdString();
        EXPECT_EQ(ui->edtServer->toolTip().toStdString(), hint.toStdString())
            << "still said once something is typed";
    }
}

// A pool on a throwaway server of the test's own; passed over where the build cannot reach one.
class ServerPoolTabTest : public ProductionTabTest {
protected:
    void SetUp() override {
        if (!pool::Supported())
            GTEST_SKIP() << "this build has no PostgreSQL support";
        ProductionTabTest::SetUp();
        if (HasFatalFailure())
            return;
        server = std::make_unique<PgServer>();
        ASSERT_TRUE(server->Running());
    }

    void EnterServer() { ui->edtServer->setText(QString::fromStdString(server->Uri())); }

    std::string LastText() const {
        return dialogs.shown.empty() ? std::string() : dialogs.shown.back().text.toStdString();
    }

    std::unique_ptr<PgServer> server;
};

TEST_F(ServerPoolTabTest, aBatchDrawsItsNumbersFromTheNamedPoolWhichKeepsTheRecord) {
    Enter(QStringLiteral("1000"), QStringLiteral("2"));
    ui->edtProtokoll->clear();
    ui->edtPool->setText(QStringLiteral("line7"));
    EnterServer();
    ui->btnChargeStarten->click();
    ASSERT_TRUE(ui->btnNaechsterChip->isEnabled()) << LastText();
    EXPECT_EQ(ui->edtNaechsteNummer->text(), QStringLiteral("1000"));
    EXPECT_FALSE(ui->edtServer->isEnabled()) << "the entries stay as the batch began";
    for (uint32_t number : {1000u, 1001u}) {
        NewChip();
        ui->btnNaechsterChip->click();
        EXPECT_EQ(sim->Image(), Stamped(number)) << number;
    }
    EXPECT_EQ(LastBox(), 42) << LastText();

    EXPECT_EQ(server->Query("SELECT count(*) FROM velmora_chips WHERE result = 'ok'"), "2");
    EXPECT_EQ(server->Query("SELECT string_agg(pool || ' ' || stamp, ',' ORDER BY id) "
                            "FROM velmora_chips"),
              "line7 1000,line7 1001");
    EXPECT_FALSE(QDir(stateDir.filePath(QStringLiteral("velmora"))).exists())
        << "a state file or a record beside one";
}

TEST_F(ServerPoolTabTest, aServerLostWhileAChipIsWrittenEndsTheBatchShowingTheChipItDidNotTake) {
    Enter(QStringLiteral("1000"));
    EnterServer();
    ui->btnChargeStarten->click();
    ASSERT_TRUE(ui->btnNaechsterChip->isEnabled()) << LastText();
    NewChip();
    ui->btnNaechsterChip->click();
    ASSERT_EQ(sim->Image(), Stamped(1000));

    // The chip's number is committed on the server before its first byte; then the server goes.
    bool stopped = false;
    QObject::connect(ui->pgbProduktion, &QProgressBar::valueChanged, form.get(), [&](int value) {
        if (value > 0 && !stopped) {
            stopped = true;
            server->StopImmediately();
        }
    });
    NewChip();
    dialogs.shown.clear();
    ui->btnNaechsterChip->click();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(sim->Image(), Stamped(1001)) << "the chip under way is finished";
    ASSERT_EQ(dialogs.shown.size(), 1u) << LastText();
    EXPECT_EQ(dialogs.shown.back().number, 0);
    // The operator keeps the chip's outcome the pool did not take: its line of the record.
    const QStringList rows = RecordRows(recordFile);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[1].contains(QStringLiteral("1001")));
    EXPECT_TRUE(dialogs.shown.back().text.contains(rows[1].trimmed())) << LastText();
    EXPECT_FALSE(ui->btnNaechsterChip->isEnabled());
    EXPECT_TRUE(ui->btnChargeStarten->isEnabled());
}

} // namespace
