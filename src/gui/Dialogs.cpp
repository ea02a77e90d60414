/*
 * Puts the program's dialog interface into practice with Qt's modal boxes and file dialogs. Each
 * call builds its box or dialog, waits for the user and returns the answer, so nothing is kept
 * between calls.
 */
#include "Dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

// The message number is left unnamed because the box shows only the title and text passed in.
MsgAnswer TQtDialogs::ShowMessage(QWidget *parent, int, const QString &title, const QString &text,
                                  MsgIcon icon, MsgButtons buttons) {
    QMessageBox box(parent);
    box.setWindowTitle(title);
    // Set before the text, since Qt's default format guesses whether a text is rich text.
    box.setTextFormat(Qt::PlainText); // texts from language.ini are never markup
    box.setText(text);
    box.setIcon(icon == MsgIcon::Error     ? QMessageBox::Critical
                : icon == MsgIcon::Warning ? QMessageBox::Warning
                                           : QMessageBox::Information);
    if (buttons == MsgButtons::Ok) {
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return MsgAnswer::Ok;
    }
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    // Closing the box without an answer counts as No: only an explicit Yes may overwrite or erase.
    return box.exec() == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
}

QString TQtDialogs::SaveFileName(QWidget *parent, const QString &filter,
                                 const QString &defaultSuffix) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    // Cancelling gives an empty string, which callers must take as no choice made.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString TQtDialogs::OpenFileName(QWidget *parent, const QString &filter) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // ExistingFile would make the dialog reject a name that does not exist.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void TQtDialogs::ShowError(QWidget *parent, const QString &text) {
    // Starts with an empty text so that the real one is set only after the plain format.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Velmora"), QString(), QMessageBox::Ok,
                    parent);
    box.setTextFormat(Qt::PlainText); // file names and system reasons are never markup
    box.setText(text);
    box.exec();
}

bool TQtDialogs::OpenFolder(const QString &folder) {
    // fromLocalFile treats the folder as a path, so a '#' or '%' in its name is not read as URL
    // syntax.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
