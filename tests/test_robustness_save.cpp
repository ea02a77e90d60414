// A save killed with SIGKILL at a random moment leaves, every time, either the file as it was or
// the whole new one: a child process saves a 64 KiB read's dump over and over, alternating two
// contents, and is killed while it does.

#include "WindowFixture.h"

#include "HexDump.h"

#include <chrono>
#include <csignal>
#include <iostream>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct Dump {
    QString memo;    // the text as the read leaves it in the window
    QByteArray file; // the file the save must write: every line ends in CR LF
};

Dump MakeDump(uint8_t salt) {
    std::vector<uint8_t> bytes(65536);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>((i * 7 + salt) & 0xFF);
    const std::string text = FormatHexDump(0, bytes.data(), bytes.size(), "01.02.2024", "10:11:12");
    Dump d;
    d.file = QByteArray::fromStdString(text);
    QStringList memo = QString::fromStdString(text).split(QStringLiteral("\r\n"));
    memo.removeLast(); // the empty piece after the last line's end
    d.memo = memo.join(QLatin1Char('\n'));
    return d;
}

QByteArray FileText(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

using SaveKillTest = WindowTest;

TEST_F(SaveKillTest, aSaveKilledAtAnyMomentLeavesTheOldFileOrTheWholeNewOne) {
    ShipConfiguration();
    const Dump dumps[2] = {MakeDump(0x11), MakeDump(0x5A)};
    ASSERT_GT(dumps[0].file.size(), 250000);
    ASSERT_NE(dumps[0].file, dumps[1].file);
    const QString path = workDir.filePath(QStringLiteral("dump.hex"));
    const QByteArray initial = "initial content\r\n";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(initial);
    }

    // Each child first times one save of its own, so the kills are spread over the save and a
    // little beyond it as that very process runs it: a fresh child saves more slowly than a warm
    // process, and a sanitizer build or a loaded machine several times more slowly again.
    Open(); // what the window loads once (fonts, styles) each child inherits ready
    form.reset();
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> share(0.0, 1.5);
    int seen[3] = {}; // initial, first dump, second dump
    int kept = 0, replaced = 0;
    int64_t slowestSaveUs = 0;
    for (int run = 0; run < 100; ++run) {
        const QByteArray before = FileText(path);
        const int first = before == dumps[0].file ? 1 : 0; // change the file with the first save
        int saving[2];
        ASSERT_EQ(pipe(saving), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(saving[0]);
            Open();
            ui->txtHexLesen->setPlainText(dumps[first].memo);
            dialogs.saveNames = {workDir.filePath(QStringLiteral("timing.hex"))};
            dialogs.answers = {MsgAnswer::Yes};
            const auto start = std::chrono::steady_clock::now();
            form->btnSpeichernClick();
            const int64_t saveUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count();
            if (write(saving[1], &saveUs, sizeof saveUs) != sizeof saveUs)
                _exit(2);
            for (int i = 0;; ++i) {
                ui->txtHexLesen->setPlainText(dumps[(first + i) % 2].memo);
                dialogs.saveNames = {path};
                dialogs.answers = {MsgAnswer::Yes};
                const char starting = 's';
                if (write(saving[1], &starting, 1) != 1)
                    _exit(2);
                form->btnSpeichernClick();
            }
        }
        close(saving[1]);
        int64_t saveUs = 0;
        char starting = 0;
        ASSERT_EQ(read(saving[0], &saveUs, sizeof saveUs), static_cast<ssize_t>(sizeof saveUs))
            << "run " << run << ": the child never timed its save";
        ASSERT_EQ(read(saving[0], &starting, 1), 1) << "run " << run << ": the child never saved";
        slowestSaveUs = std::max(slowestSaveUs, saveUs);
        // The moment of the kill is what the test varies, so this wait is the behaviour.
        std::this_thread::sleep_for(
            std::chrono::microseconds(static_cast<int64_t>(share(rng) * double(saveUs))));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(saving[0]);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "run " << run << ": the child ended on its own";

        const QByteArray after = FileText(path);
        const int which = after == initial         ? 0
                          : after == dumps[0].file ? 1
                          : after == dumps[1].file ? 2
                                                   : -1;
        ASSERT_NE(which, -1) << "run " << run << ": the file is neither the old nor a whole new "
                             << "one; " << after.size() << " bytes";
        if (which == 0) {
            EXPECT_EQ(before, initial) << "run " << run << ": an old content came back";
        }
        ++seen[which];
        ++(after == before ? kept : replaced);
    }
    std::cout << "[ outcome  ] slowest save " << slowestSaveUs / 1000 << " ms; initial " << seen[0]
              << ", first dump " << seen[1] << ", second dump " << seen[2] << "; kept " << kept
              << ", replaced " << replaced << "\n";
    // The kills met saves before and after their rename, not only one side of it.
    EXPECT_GT(kept, 0);
    EXPECT_GT(replaced, 0);
}

} // namespace
