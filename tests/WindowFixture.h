#pragma once
// A real main window on the offscreen platform, with its configuration files in a folder of the
// test's own, its settings in another, COM1 mapped to the adapter simulator's pseudo-terminal,
// and every box answered by a script.

#include "AdapterHarness.h"
#include "AppPaths.h"
#include "Dialogs.h"
#include "PortJournal.h"
#include "SettingsStore.h"
#include "Unit1.h"
#include "ui_Unit1.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

struct ShownBox {
    int number; // 0 for an error box
    MsgIcon icon;
    MsgButtons buttons;
    bool windowEnabled; // was the main window enabled while the box was up?
    QString text;
};

class ScriptedDialogs : public TDialogs {
public:
    std::vector<ShownBox> shown;
    std::deque<MsgAnswer> answers; // for Yes/No boxes; No when the script runs out
    std::deque<QString> saveNames; // empty string: cancel
    std::deque<QString> openNames;
    QStringList openFilters; // the filter of every open dialog shown
    QWidget *window = nullptr;

    MsgAnswer ShowMessage(QWidget *, int number, const QString &, const QString &text, MsgIcon icon,
                          MsgButtons buttons) override {
        shown.push_back({number, icon, buttons, window && window->isEnabled(), text});
        if (buttons == MsgButtons::Ok)
            return MsgAnswer::Ok;
        if (answers.empty())
            return MsgAnswer::No;
        const MsgAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    QString SaveFileName(QWidget *, const QString &, const QString &) override {
        return Next(saveNames);
    }
    QString OpenFileName(QWidget *, const QString &filter) override {
        openFilters.push_back(filter);
        return Next(openNames);
    }
    void ShowError(QWidget *, const QString &text) override {
        shown.push_back({0, MsgIcon::Error, MsgButtons::Ok, window && window->isEnabled(), text});
    }
    bool OpenFolder(const QString &folder) override {
        openedFolders.push_back(folder);
        return true;
    }
    QStringList openedFolders;

    std::vector<int> Numbers() const {
        std::vector<int> n;
        for (const ShownBox &b : shown)
            n.push_back(b.number);
        return n;
    }

private:
    static QString Next(std::deque<QString> &names) {
        if (names.empty())
            return {};
        QString n = names.front();
        names.pop_front();
        return n;
    }
};

class WindowTest : public ::testing::Test, protected AdapterHarness {
protected:
    void SetUp() override {
        ASSERT_TRUE(configDir.isValid() && settingsDir.isValid() && workDir.isValid() &&
                    dataDir.isValid() && stateDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        SetConfigDirectoryForTesting(configDir.path());
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataDir.path()));
        qputenv("XDG_STATE_HOME", QFile::encodeName(stateDir.path()));
        // The exchanges of the original window, frame for frame: the tests of the backup, the
        // verify and the changed-only write switch their choices on.
        settings::StoreOptions(TWindowOptions{false, false, false});
    }

    // Where the window keeps its backups in this test.
    QString BackupFolder() const { return dataDir.filePath(QStringLiteral("velmora/backups")); }

    void TearDown() override {
        form.reset();
        SetConfigDirectoryForTesting(QString());
    }

    // The shipped files, copied beside the "executable".
    void ShipConfiguration() {
        for (const char *name : {"device.ini", "language.ini"}) {
            const QString target = configDir.filePath(QString::fromLatin1(name));
            QFile::remove(target);
            ASSERT_TRUE(
                QFile::copy(QStringLiteral(VELMORA_DATA_DIR "/") + QLatin1String(name), target));
        }
    }

    void WriteConfig(const char *name, const QByteArray &text) {
        QFile f(configDir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    // The simulator, with COM1 mapped to it.
    void StartSimulator(uint32_t size = 256, uint8_t address = 0xA0, PtyOptions faults = {}) {
        AdapterHarness::StartSimulator(size, address, faults);
        MapPort("COM1", QString::fromStdString(DevicePath()));
    }

    void MapPort(const char *name, const QString &device) {
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quendrel"),
                    QStringLiteral("Velmora"));
        s.setValue(QStringLiteral("Ports/") + QLatin1String(name), device);
    }

    void Open() {
        form = std::make_unique<TForm1>(dialogs);
        dialogs.window = form.get();
        ui = form->ui;
    }

    // Select a list entry as the user does: the change handler runs.
    static void Pick(QComboBox *list, int index) {
        list->setCurrentIndex(index);
        emit list->activated(index);
    }

    void Connect() {
        ui->btnOeffneCOM->click();
        ASSERT_TRUE(ui->btnSchliesseCOM->isEnabled()) << "connect failed";
    }

    // Connects to an adapter plugged in again after its line went away. A pseudo-terminal's
    // number comes back once it is free, so the fresh simulator may have the old one's path, and
    // the journal there may hold a write the hang-up cut off in its data: the window then asks
    // about it (message 31), and an adapter plugged in again was switched off and on: Yes.
    void ConnectAgain(ScriptedDialogs &boxes) {
        namespace fs = std::filesystem;
        const fs::path journal = fs::path(QFile::encodeName(JournalDirectory()).toStdString()) /
                                 chipjobs::JournalFileName(fs::canonical(DevicePath()).string());
        bool cutOffWrite = false;
        if (fs::exists(journal)) {
            std::ifstream in(journal, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            const std::optional<chipjobs::JournalRecord> record = chipjobs::ParseRecord(text.str());
            cutOffWrite = !record || record->WriteCutInData();
        }
        const size_t before = boxes.shown.size();
        boxes.answers = {MsgAnswer::Yes};
        Connect();
        boxes.answers.clear();
        std::vector<int> asked;
        for (size_t i = before; i < boxes.shown.size(); ++i)
            asked.push_back(boxes.shown[i].number);
        EXPECT_EQ(asked, cutOffWrite ? std::vector<int>{31} : std::vector<int>{});
    }

    // A connected window on a 24C02 (256 bytes, every pin) of the shipped catalogue.
    void ConnectTo24C02() {
        ShipConfiguration();
        StartSimulator(256);
        Open();
        Pick(ui->cmbGeraet, 1);
        ASSERT_EQ(form->Speichergroesse, 256);
        Connect();
    }

    QTemporaryDir configDir, settingsDir, workDir, dataDir, stateDir;
    ScriptedDialogs dialogs;
    std::unique_ptr<TForm1> form;
    Ui::TForm1 *ui = nullptr;
};
