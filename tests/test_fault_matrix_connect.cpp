// Ports that cannot be opened: held by another process, missing, not readable for the user. The
// connect shows message 1, exchanges nothing and leaves the configuration row as it was; once
// the cause is gone the same window connects and reads.

#include "OrdinaryUser.h"
#include "WindowFixture.h"

#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;
const Bytes ReadFrame = {0x5C, 0xA0, 0x10, 0x00, 0x10, 0x00, 0x0A};

// A second process that holds a device until told to let go.
class PortHolder {
public:
    explicit PortHolder(const std::string &device) {
        if (pipe(FToChild) != 0 || pipe(FFromChild) != 0)
            return;
        FChild = fork();
        if (FChild == 0) {
            TComPort port;
            const char opened = port.OpenDevice(device, "19200,N,8,1") ? 1 : 0;
            char go = 0;
            if (write(FFromChild[1], &opened, 1) != 1 || read(FToChild[0], &go, 1) < 0)
                _exit(1);
            port.Close();
            _exit(0);
        }
        char opened = 0;
        FHolding = FChild > 0 && read(FFromChild[0], &opened, 1) == 1 && opened == 1;
    }
    ~PortHolder() { Release(); }
    bool Holding() const { return FHolding; }
    void Release() {
        if (FChild <= 0)
            return;
        const char go = 1;
        if (write(FToChild[1], &go, 1) != 1)
            kill(FChild, SIGKILL);
        waitpid(FChild, nullptr, 0);
        FChild = -1;
        for (int fd : {FToChild[0], FToChild[1], FFromChild[0], FFromChild[1]})
            close(fd);
    }

private:
    int FToChild[2] = {-1, -1}, FFromChild[2] = {-1, -1};
    pid_t FChild = -1;
    bool FHolding = false;
};

class ConnectFaultTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ShipConfiguration();
        StartSimulator(512);
    }

    void OpenOn24C04() {
        Open();
        Pick(ui->cmbGeraet, 2);
    }

    // Bit mask of what is wrong after a refused connect; 0 when all is as it should be.
    int RefusedConnect() {
        dialogs.shown.clear();
        ui->btnOeffneCOM->click();
        int wrong = dialogs.Numbers() == std::vector<int>{1} ? 0 : 1;
        wrong |= !dialogs.shown.empty() && dialogs.shown[0].icon == MsgIcon::Error ? 0 : 2;
        wrong |= form->isEnabled() && ui->btnOeffneCOM->isEnabled() ? 0 : 4;
        wrong |= !ui->btnSchliesseCOM->isEnabled() && !ui->btnLesen->isEnabled() ? 0 : 8;
        return wrong;
    }

    // Bit mask as above for a connect and a read of 10 bytes from 16 that must both succeed.
    int ConnectAndRead() {
        dialogs.shown.clear();
        ui->btnOeffneCOM->click();
        int wrong = ui->btnSchliesseCOM->isEnabled() ? 0 : 16;
        ui->edtAbAdresseLesen->setText(QStringLiteral("16"));
        ui->edtAnzahlBytesLesen->setText(QStringLiteral("10"));
        ui->btnLesen->click();
        wrong |= dialogs.Numbers() == std::vector<int>{19} ? 0 : 32;
        wrong |= ui->txtHexLesen->toPlainText().endsWith(
                     QStringLiteral("0010:  h10 h11 h12 h13 h14 h15 h16 h17 h18 h19"))
                     ? 0
                     : 64;
        return wrong;
    }
};

// What keeps the port from opening, one test each.
enum class Blocker { HeldByAnotherProcess, DevicePathAbsent };

struct BlockerCase {
    const char *name;
    Blocker blocker;
};

const BlockerCase Blockers[] = {
    // The lock conflicts across processes as it would with another program.
    {"heldByAnotherProcess", Blocker::HeldByAnotherProcess},
    {"devicePathAbsent", Blocker::DevicePathAbsent},
};

void PrintTo(const BlockerCase &c, std::ostream *out) {
    *out << c.name;
}

class ConnectBlockedTest : public ConnectFaultTest,
                           public ::testing::WithParamInterface<BlockerCase> {};

TEST_P(ConnectBlockedTest, aPortHeldElsewhereOrMissingIsRefusedUntilItIsFreeOrBack) {
    std::unique_ptr<PortHolder> holder;
    const QString device = QString::fromStdString(DevicePath());
    OpenOn24C04();
    sim->ClearLog();
    if (GetParam().blocker == Blocker::HeldByAnotherProcess) {
        holder = std::make_unique<PortHolder>(DevicePath());
        ASSERT_TRUE(holder->Holding());
    } else {
        MapPort("COM1", workDir.filePath(QStringLiteral("ttyGone")));
    }
    EXPECT_EQ(RefusedConnect(), 0) << "bit mask of the checks that failed";
    EXPECT_TRUE(sim->Received().empty());
    if (GetParam().blocker == Blocker::HeldByAnotherProcess)
        holder.reset();
    else
        MapPort("COM1", device);
    EXPECT_EQ(ConnectAndRead(), 0) << "bit mask of the checks that failed";
    EXPECT_EQ(sim->Received(), ReadFrame);
    ui->btnSchliesseCOM->click();
}

INSTANTIATE_TEST_SUITE_P(Blockers, ConnectBlockedTest, ::testing::ValuesIn(Blockers),
                         [](const ::testing::TestParamInfo<BlockerCase> &row) {
                             return std::string(row.param.name);
                         });

// Root opens every device, so an ordinary user meets the closed one: a child process that drops
// to nobody before it creates the window.
TEST_F(ConnectFaultTest, anUnreadableDeviceIsRefusedUntilItsModeLetsTheUserIn) {
    // The child reads the configuration and the settings that map COM1 as nobody.
    for (const QString &root : {configDir.path(), settingsDir.path()})
        OpenToOrdinaryUser(root.toStdString());
    const std::string slave = DevicePath();
    ASSERT_EQ(chown(slave.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(slave.c_str(), 0600), 0);
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(OrdinaryGroupId) != 0 ||
            setuid(OrdinaryUserId) != 0)
            _exit(128);
        OpenOn24C04();
        const char refused = static_cast<char>(RefusedConnect());
        char go = 0;
        if (write(fromChild[1], &refused, 1) != 1 || read(toChild[0], &go, 1) != 1)
            _exit(129);
        _exit(refused | ConnectAndRead());
    }
    char refused = -1;
    ASSERT_EQ(read(fromChild[0], &refused, 1), 1);
    EXPECT_EQ(refused, 0) << "bit mask of the checks that failed in the child";
    EXPECT_TRUE(sim->Received().empty());
    ASSERT_EQ(chmod(slave.c_str(), 0666), 0);
    const char go = 1;
    ASSERT_EQ(write(toChild[1], &go, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bit mask of the checks that failed in the child";
    EXPECT_EQ(sim->Received(), ReadFrame);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
        close(fd);
}

} // namespace
