// The hex file viewer: its layout, the file's text as it is on disk, and the main window that is
// disabled exactly while a viewer is shown.

#include "Unit3.h"
#include "ui_Unit3.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include "OrdinaryUser.h"
#include <QTextEdit>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Opens viewers on small files in a temporary directory, with a plain widget standing in as the
// main window, and checks the text shown and whether that window is enabled. A viewer reports a
// failure through the callback given to it, which stores the message and the main window's state
// at that moment. Showing a viewer disables the main window, and closing or destroying it must
// enable the window again. Closing only schedules the deletion, so tests that close a viewer hold
// it by QPointer and deliver the deferred delete themselves if they check that it is gone.
class Viewer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        main.resize(540, 457);
        main.show();
    }

    // Uses one name for all calls, so a second call replaces the first file. The file is closed on
    // return, before a viewer reads it.
    QString WriteFile(const QByteArray &bytes) {
        const QString path = dir.filePath("dump.hex");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Owned by the main window and deleted on close, as the program makes it.
    TfrmDateiAnzeigen *Open(const QString &path) {
        return new TfrmDateiAnzeigen(&main, path, [this](const QString &e) {
            errors << e;
            mainEnabledAtError = main.isEnabled();
        });
    }

    // The order matters: the report has to be there once the viewer is shown, and the main window
    // must already be disabled when it comes. A failed ASSERT leaves only this helper, not the
    // test that called it.
    void ExpectReportedWithAnEmptyViewer(const QString &path, const char *reason) {
        QPointer<TfrmDateiAnzeigen> viewer = Open(path);
        viewer->show();
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].contains(path)) << errors[0].toStdString();
        EXPECT_TRUE(errors[0].contains(reason)) << errors[0].toStdString();
        EXPECT_FALSE(mainEnabledAtError);
        EXPECT_TRUE(viewer->ui->txtInhaltAnzeigen->toPlainText().isEmpty());
        EXPECT_FALSE(main.isEnabled()) << "the main window stays disabled until the viewer closes";
        viewer->close();
        EXPECT_TRUE(main.isEnabled());
    }

    // No event loop runs in a test, so a scheduled deletion would stay in the queue. The null
    // receiver means the deferred deletes of all objects.
    static void RunDeferredDeletes() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QTemporaryDir dir;
    QWidget main;
    QStringList errors;
    // Starts as true, so the check for false can only pass when the callback has run and found the
    // window disabled.
    bool mainEnabledAtError = true;
};

} // namespace

TEST_F(Viewer, hasItsFixedDialogFrameTextViewAndCloseButton) {
    TfrmDateiAnzeigen *viewer = Open(WriteFile("x"));
    EXPECT_EQ(viewer->objectName(), "frmDateiAnzeigen");
    EXPECT_EQ(viewer->windowTitle(), "HEX-Datei Anzeigen");
    // The viewer has a parent but must be a window of its own, or it would be drawn inside the
    // main window.
    EXPECT_TRUE(viewer->isWindow());
    EXPECT_EQ(viewer->minimumSize(), QSize(649, 606));
    EXPECT_EQ(viewer->maximumSize(), QSize(649, 606));
    const Qt::WindowFlags flags = viewer->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));

    QTextEdit *text = viewer->ui->txtInhaltAnzeigen;
    EXPECT_EQ(text->geometry(), QRect(8, 8, 633, 561));
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(text->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    const QFontMetrics cells(text->font());
    // The narrowest and the widest letter have the same advance only in a fixed font, which the
    // columns of a dump need to line up.
    EXPECT_EQ(cells.horizontalAdvance(QLatin1Char('i')), cells.horizontalAdvance(QLatin1Char('W')))
        << QFontInfo(text->font()).family().toStdString() << " is not a fixed font";
    // QFontInfo describes the font really in use, which may differ from the one asked for.
    EXPECT_EQ(QFontInfo(text->font()).pixelSize(), 11);
    EXPECT_EQ(viewer->ui->Button1->geometry(), QRect(275, 576, 97, 21));
    EXPECT_EQ(viewer->ui->Button1->text(), "Schliessen");
    EXPECT_EQ(QFontInfo(viewer->font()).pixelSize(), 11);
    delete viewer;
}

TEST_F(Viewer, showsTheFileAsOnDiskDecodedAsUtf8OrElseWindows1252AndDisablesTheMainWindow) {
    // The second text is not valid UTF-8, since F6 cannot start a character there, so it has to be
    // read as Windows-1252, where 80 is the euro sign. The literals are split before the e because
    // a hex escape would take it in as another digit.
    const struct {
        const char *encoding;
        QByteArray bytes;
        QString shown;
    } cases[] = {
        {"UTF-8",
         "Velmora: Hexdatei   2 Byte\r\nGr\xC3\xB6\xC3\x9F"
         "e\r\n\r\n0010:  h41 hFF\r\n",
         QString::fromUtf8("Velmora: Hexdatei   2 Byte\nGröße\n\n0010:  h41 hFF\n")},
        {"Windows-1252",
         "Gr\xF6\xDF"
         "e \x80\r\n0000:  h00\r\n",
         QString::fromUtf8("Größe €\n0000:  h00\n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoding);
        QPointer<TfrmDateiAnzeigen> viewer = Open(WriteFile(c.bytes));
        viewer->show();
        EXPECT_FALSE(main.isEnabled());
        // Disabling a widget also disables its children, except those that are windows themselves.
        EXPECT_TRUE(viewer->isEnabled()) << "the viewer must stay usable";
        EXPECT_EQ(viewer->ui->txtInhaltAnzeigen->toPlainText(), c.shown);
        EXPECT_TRUE(errors.isEmpty());
        // Closes the viewer so that the next row starts with an enabled main window.
        viewer->ui->Button1->click();
    }
}

TEST_F(Viewer, closingByTheButtonOrTheTitleBarEnablesTheMainWindowAndDestroysTheViewer) {
    for (const bool byButton : {true, false}) {
        SCOPED_TRACE(byButton ? "Schliessen" : "title bar");
        QPointer<TfrmDateiAnzeigen> viewer = Open(WriteFile("h00"));
        viewer->show();
        ASSERT_FALSE(main.isEnabled());
        if (byButton)
            viewer->ui->Button1->click();
        else
            viewer->close();
        // Checked before the deferred delete runs: closing alone must enable the window, without
        // waiting for the destructor.
        EXPECT_TRUE(main.isEnabled());
        RunDeferredDeletes();
        EXPECT_TRUE(viewer.isNull());
    }
}

TEST_F(Viewer, destroyingAShownViewerEnablesTheMainWindow) {
    TfrmDateiAnzeigen *viewer = Open(WriteFile("h00"));
    viewer->show();
    ASSERT_FALSE(main.isEnabled());
    // Deleted without being closed first, so here the destructor has to enable the main window.
    delete viewer;
    EXPECT_TRUE(main.isEnabled());
}

TEST_F(Viewer, aMainWindowThatIsBeingDestroyedIsNotTouchedByItsViewer) {
    // Records whether the window is enabled again after it started to die.
    struct Watch : QObject {
        bool dying = false, touchedWhileDying = false;
        bool eventFilter(QObject *, QEvent *event) override {
            // Only changes after the start of the destruction count, since showing the viewer
            // changes the state as well.
            touchedWhileDying |= dying && event->type() == QEvent::EnabledChange;
            return false;
        }
    } watch;
    auto *owner = new QWidget;
    owner->show();
    QPointer<TfrmDateiAnzeigen> viewer = new TfrmDateiAnzeigen(owner, WriteFile("h00"), {});
    viewer->show();
    // The window must be disabled at this point, as enabling it again would otherwise send no
    // EnabledChange for the filter to see.
    ASSERT_FALSE(owner->isEnabled());
    owner->installEventFilter(&watch);
    // Qt emits destroyed before it deletes the children, so dying is already set when the viewer's
    // destructor runs.
    QObject::connect(owner, &QObject::destroyed, [&watch] { watch.dying = true; });

    delete owner; // deletes the viewer on the way
    EXPECT_TRUE(viewer.isNull());
    EXPECT_FALSE(watch.touchedWhileDying);
}

TEST_F(Viewer, aMissingFileIsReportedAndTheViewerShowsNothing) {
    ExpectReportedWithAnEmptyViewer(dir.filePath("gone.hex"), "No such file or directory");
}

TEST_F(Viewer, anUnreadableFileIsReportedAndTheViewerShowsNothing) {
    const QString locked = WriteFile("h00");
    OpenToOrdinaryUser(dir.path().toStdString());
    // Takes away all permissions, the owner's too. Root could still read the file, so the check
    // itself runs as an ordinary user.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    ExpectAsOrdinaryUser([&] { ExpectReportedWithAnEmptyViewer(locked, "Permission denied"); });
}
