// The entry rules: characters that do not belong are removed with one message each, start
// addresses stay inside the chip, and the derived sizes follow the text. Writing a field from its
// own rule runs the rule again, nested; every chain comes to rest after at most two such runs.

#include "Unit1.h"

#include "ui_Unit1.h"

#include "Lexical.h"

#include <functional>

namespace {

// Writes only a real change: an equal text raises no change event and keeps the cursor in place.
void SetText(QLineEdit *field, const QString &text) {
    if (field->text() != text)
        field->setText(text);
}

int64_t ValueOf(const QLineEdit *field) {
    int64_t v = 0;
    DecimalValue(field->text().toStdString(), v);
    return v;
}

// Keeps the characters `allowed` accepts and reports once for every other character; a
// character outside the Basic Multilingual Plane (an emoji) is one character, not two halves.
template <typename Allowed>
QString KeepOnly(const QString &text, Allowed allowed, const std::function<void()> &removed) {
    QString kept;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (allowed(c.unicode())) {
            kept += c;
            continue;
        }
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        removed();
    }
    return kept;
}

} // namespace

QString TForm1::FilterHexDigits(const QString &text) {
    return KeepOnly(
        text,
        [](char16_t u) { return u < 0x80 && HexDigitValue(static_cast<char>(u)) >= 0; },
        [this] { ShowMsg(Msg::NotAHexDigit, MsgIcon::Error); });
}

QString TForm1::FilterDecimalDigits(const QString &text) {
    return KeepOnly(
        text, [](char16_t u) { return u >= '0' && u <= '9'; },
        [this] { ShowMsg(Msg::NotADecimalDigit, MsgIcon::Error); });
}

void TForm1::StartAddressRule(QLineEdit *field, QLineEdit *derived) {
    SetText(field, FilterDecimalDigits(field->text()));
    if (field->text().isEmpty()) {
        if (derived)
            derived->clear();
        return;
    }
    // Without a chip size of at least 1 no address is valid: the field stays empty.
    if (Speichergroesse < 1) {
        field->clear();
        return;
    }
    if (ValueOf(field) > Speichergroesse - 1)
        SetText(field, QString::number(Speichergroesse - 1));
    if (derived)
        SetText(derived, QString::number(Speichergroesse - ValueOf(field)));
}

void TForm1::CountRule(QLineEdit *field) {
    SetText(field, FilterDecimalDigits(field->text()));
}

void TForm1::SpeicheradresseChanged() {
    StartAddressRule(ui->edtSpeicheradresse, ui->edtMaxBytesSchreiben);
}
void TForm1::edtAbAdresseLesenChanged() {
    StartAddressRule(ui->edtAbAdresseLesen, nullptr);
}
void TForm1::edtAnzahlBytesLesenChanged() {
    CountRule(ui->edtAnzahlBytesLesen);
}
void TForm1::edtAbAdresseLoeschenChanged() {
    StartAddressRule(ui->edtAbAdresseLoeschen, nullptr);
}
void TForm1::edtAnzahlBytesLoeschenChanged() {
    CountRule(ui->edtAnzahlBytesLoeschen);
}

void TForm1::edtMehrereBytesSchreibenChanged() {
    QLineEdit *field = ui->edtMehrereBytesSchreiben;
    int64_t count = 0;
    if (!AsciiMode) {
        SetText(field, FilterHexDigits(field->text()));
        count = field->text().size() / 2;
    } else {
        count = field->text().toUcs4().size();
    }
    if (count > Speichergroesse) {
        if (!SizeWarningShown)
            ShowMsg(Msg::StringLargerThanChip, MsgIcon::Error);
        ui->btnMehrereBytesSchreiben->setEnabled(false);
        ui->edtGroesse2->setText(QStringLiteral("0"));
        SizeWarningShown = true;
    } else {
        ui->btnMehrereBytesSchreiben->setEnabled(true);
        ui->edtGroesse2->setText(QString::number(count));
        SizeWarningShown = false;
    }
}

void TForm1::rbnHEXClick() {
    ui->lblHEX2->setText(QStringLiteral("HEX:"));
    AsciiMode = false;
    ui->edtMehrereBytesSchreiben->clear();
}

void TForm1::rbnASCIIClick() {
    ui->lblHEX2->setText(QStringLiteral("ASCII:"));
    AsciiMode = true;
    ui->edtMehrereBytesSchreiben->clear();
}
