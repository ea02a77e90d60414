#include "Unit3.h"

#include "TextCodec.h"
#include "TextFile.h"
#include "WindowLook.h"
#include "ui_Unit3.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTextEdit>
#include <cerrno>
#include <cstring>
#include <exception>

namespace {

QString FromBytes(const std::string &bytes) {
    return QString::fromStdString(DecodeToUtf8(bytes));
}

} // namespace

TfrmDateiAnzeigen::TfrmDateiAnzeigen(QWidget *mainWindow, const QString &fileName,
                                     std::function<void(const QString &error)> showError)
    : QWidget(mainWindow, Qt::Dialog), ui(std::make_unique<Ui::TfrmDateiAnzeigen>()),
      FMainWindow(mainWindow), FFileName(fileName), FShowError(std::move(showError)) {
    ui->setupUi(this);
    ApplyViewerLook(this, *ui);
    setAttribute(Qt::WA_DeleteOnClose);
    CentreOver(this, mainWindow);
    if (mainWindow)
        connect(mainWindow, &QObject::destroyed, this, [this] { FMainWindow = nullptr; });
    connect(ui->Button1, &QPushButton::clicked, this, &TfrmDateiAnzeigen::Button1Click);
}

TfrmDateiAnzeigen::~TfrmDateiAnzeigen() {
    frmDateiAnzeigenDestroy();
}

void TfrmDateiAnzeigen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Restoring a minimised viewer shows it again; the file is loaded only the first time.
    if (!FShown) {
        FShown = true;
        frmDateiAnzeigenShow();
    }
}

void TfrmDateiAnzeigen::closeEvent(QCloseEvent *event) {
    if (FMainWindow)
        FMainWindow->setEnabled(true);
    event->accept();
}

void TfrmDateiAnzeigen::frmDateiAnzeigenShow() {
    if (FMainWindow) {
        FMainWindow->setEnabled(false);
        // Disabling a window disables its child windows as well; the viewer stays usable.
        setEnabled(true);
    }
    LoadFile();
}

void TfrmDateiAnzeigen::Button1Click() {
    if (FMainWindow)
        FMainWindow->setEnabled(true);
    close();
}

void TfrmDateiAnzeigen::frmDateiAnzeigenDestroy() {
    if (FMainWindow)
        FMainWindow->setEnabled(true);
}

void TfrmDateiAnzeigen::LoadFile() {
    const std::string name = QFile::encodeName(FFileName).toStdString();
    const QFileInfo info(FFileName);
    std::string bytes;
    QString error;
    if (!info.isFile()) {
        // The file reader gives an empty text for a missing file; here that is an error, as the
        // user asked to see a file that was there at load time.
        const int reason = info.exists() ? EISDIR : ENOENT;
        error = FromBytes("Cannot open file \"" + name + "\". " + std::strerror(reason) + ".");
    } else {
        try {
            bytes = LoadTextFile(name);
        } catch (const std::exception &e) {
            error = FromBytes(e.what());
        }
    }
    if (!error.isEmpty()) {
        ui->txtInhaltAnzeigen->clear();
        if (FShowError)
            FShowError(error);
        return;
    }
    QString text = FromBytes(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    ui->txtInhaltAnzeigen->setPlainText(text);
}
