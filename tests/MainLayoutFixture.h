#pragma once
// The main window's layout as the program builds it (Designer file plus look), without the
// window class, and the captions of the shipped languages.

#include "IniFile.h"
#include "LanguageTable.h"
#include "TextCodec.h"
#include "WindowLook.h"
#include "ui_Unit1.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

class MainLayout : public ::testing::Test {
protected:
    MainLayout() {
        ui.setupUi(&form);
        ApplyMainWindowLook(&form, ui);
    }

    template <class T = QWidget> T *Find(const QString &name) {
        T *w = form.findChild<T *>(name);
        EXPECT_NE(w, nullptr) << name.toStdString() << " is missing or of another kind";
        return w;
    }

    QWidget form;
    Ui::TForm1 ui;
};

// A control's caption as the language tables address it: a tab page names its tab.
inline void SetCaption(QWidget *form, const QString &name, const QString &text) {
    QWidget *w = form->findChild<QWidget *>(name);
    ASSERT_NE(w, nullptr) << name.toStdString();
    if (auto *box = qobject_cast<QGroupBox *>(w))
        box->setTitle(text);
    else if (auto *list = qobject_cast<QTreeWidget *>(w))
        list->setHeaderLabels(text.split(QLatin1Char('|')));
    else if (auto *entry = qobject_cast<QLineEdit *>(w))
        entry->setPlaceholderText(text);
    else if (auto *pages = form->findChild<QTabWidget *>(QStringLiteral("PageControll"));
             pages && pages->indexOf(w) >= 0)
        pages->setTabText(pages->indexOf(w), text);
    else
        ASSERT_TRUE(w->setProperty("text", text)) << name.toStdString() << " takes no caption";
}

struct Language {
    std::string name;
    std::vector<std::pair<QString, QString>> captions; // control name, caption
};

// Every section of the shipped language.ini, in file order.
inline std::vector<Language> ShippedLanguages() {
    const IniFile ini = IniFile::FromFile(std::string(VELMORA_DATA_DIR) + "/language.ini");
    std::vector<Language> languages;
    for (const std::string &section : ini.SectionNames()) {
        Language language{section, {}};
        for (const auto &[key, value] : ReadLanguage(ini, section).captions)
            if (key != "Titel")
                language.captions.emplace_back(QString::fromStdString(key),
                                               QString::fromStdString(DecodeToUtf8(value)));
        languages.push_back(std::move(language));
    }
    return languages;
}
