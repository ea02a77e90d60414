#pragma once
// The Production tab of a window connected to a simulated 24C02: an image file of the test's own,
// the stamp entered at 32, and what the chip and the record hold afterwards.

#include "WindowFixture.h"

#include "ChipBytes.h"

constexpr int StampAt = 32;

class ProductionTabTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (HasFatalFailure())
            return;
        imageFile = workDir.filePath(QStringLiteral("board.bin"));
        QFile f(imageFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(std::string(fileBytes.begin(), fileBytes.end())));
        f.close();
        ConnectTo24C02();
        if (HasFatalFailure())
            return;
        sim->ClearLog();
        recordFile = workDir.filePath(QStringLiteral("line.csv"));
    }

    // The image, the stamp at 32 as u32le from `start`, and a record of the test's own.
    void Enter(const QString &start, const QString &count = QString()) {
        dialogs.openNames = {imageFile};
        ui->btnAbbildLaden->click();
        ui->edtStempelAdresse->setText(QString::number(StampAt));
        ui->cmbFormat->setEditText(QStringLiteral("u32le"));
        ui->rbnZaehler->setChecked(true);
        ui->edtStart->setText(start);
        ui->edtAnzahl->setText(count);
        dialogs.saveNames = {recordFile};
        ui->btnProtokollWaehlen->click();
    }

    int LastBox() const { return dialogs.shown.empty() ? -1 : dialogs.shown.back().number; }

    // A new chip in the socket: blank.
    void NewChip() {
        sim->SetImage(Bytes(256, 0xFF));
        sim->ClearLog();
    }

    // The chip as a batch leaves it: the file's bytes at 0, the number at 32, the rest blank.
    Bytes Stamped(uint32_t number) const {
        Bytes chip(256, 0xFF);
        std::copy(fileBytes.begin(), fileBytes.end(), chip.begin());
        for (int i = 0; i < 4; ++i)
            chip[static_cast<size_t>(StampAt + i)] = static_cast<uint8_t>(number >> (8 * i));
        return chip;
    }

    // The record's lines after its header.
    QStringList RecordRows(const QString &path) const {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        lines.removeAll(QString());
        if (!lines.isEmpty())
            lines.removeFirst();
        return lines;
    }

    const Bytes fileBytes = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                             0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
    QString imageFile, recordFile;
};
