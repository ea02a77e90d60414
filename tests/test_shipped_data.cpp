// Self-check of the device.ini and language.ini that ship beside the program.

#include "Catalogue.h"
#include "IniFile.h"
#include "LanguageTable.h"
#include "Sections.h"
#include "TextCodec.h"
#include "TextFile.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Loads the two INI files that ship with the program from VELMORA_DATA_DIR, parses them with the
// program's own reader and checks what comes out. Text goes from LoadShipped into
// IniFile::FromText. The chip test and the language test take the sections to visit from
// CheckedSections, so a new chip or language is covered without a change here. The German test
// instead compares one section with a list written out in full. The tests share nothing but the
// directory, and each loads its file afresh.
const std::string kDataDir = VELMORA_DATA_DIR;

// The checks are EXPECT, not ASSERT, because a function that returns a value cannot use ASSERT. A
// missing file is therefore reported here, but the text still goes back to the caller, which has
// to guard against an empty section list itself.
std::string LoadShipped(const std::string &name) {
    const std::string text = LoadTextFile(kDataDir + "/" + name);
    EXPECT_FALSE(text.empty()) << name << " is missing or empty in " << kDataDir;
    EXPECT_TRUE(IsValidUtf8(text)) << name << " is not UTF-8";
    return text;
}

// Both lists must agree: a bracket inside a comment or a value would put an entry into the list
// that the INI reader cannot find, and a repeated name would hide the second section.
std::vector<std::string> CheckedSections(const std::string &name, const std::string &text) {
    const std::vector<std::string> listed = ListSections(text);
    EXPECT_EQ(listed, IniFile::FromText(text).SectionNames())
        << name << ": stray bracket or repeated section";
    // The list goes back even when the comparison failed, so the caller still checks the sections
    // that ListSections found.
    return listed;
}

// n & (n - 1) clears the lowest set bit, so only a power of two leaves zero: 2048 & 2047 is 0,
// while 96 & 95 is 64. The test for n > 0 comes first because 0 would otherwise pass.
bool IsPowerOfTwo(int32_t n) {
    return n > 0 && (n & (n - 1)) == 0;
}

// Rounds down by counting how often n can be halved before it reaches 1: 2048 gives 11. For 1, 0
// and negative numbers the loop never runs and the result is 0.
int Log2(int32_t n) {
    int bits = 0;
    while (n > 1)
        n >>= 1, ++bits;
    return bits;
}

// Nearly all checks are EXPECT, so one run reports every bad chip. The check for present keys
// reads each key with two different defaults: a stored number comes back the same both times,
// while a missing one gives -1 and -2 and so differs.
TEST(ShippedDeviceIni, everyChipHasAPlausibleSizePageSizeAndAddressPins) {
    const std::string text = LoadShipped("device.ini");
    const IniFile ini = IniFile::FromText(text);
    const std::vector<std::string> chips = CheckedSections("device.ini", text);
    // Without this an empty list would skip the loop and the test would pass with nothing checked.
    ASSERT_FALSE(chips.empty());

    for (const std::string &chip : chips) {
        SCOPED_TRACE("device.ini [" + chip + "]");
        // Every key present and a plain number: a typo would silently give the default.
        for (const char *key : {"size", "E2", "E1", "E0", "banksize"})
            EXPECT_EQ(ini.ReadInteger(chip, key, -1), ini.ReadInteger(chip, key, -2))
                << "key " << key << " missing or not a number";
        for (const char *pin : {"E2", "E1", "E0"}) {
            // Looks at the raw number, before ReadDeviceEntry turns it into an entry. A missing
            // key gives -1 and fails here as well.
            const int32_t value = ini.ReadInteger(chip, pin, -1);
            EXPECT_TRUE(value == 0 || value == 1) << pin << "=" << value;
        }

        // From here on the checks judge the entry as ReadDeviceEntry builds it, not the text of
        // the file.
        const DeviceEntry entry = ReadDeviceEntry(ini, chip);
        // The limits are those of the naming rule below: 1 kbit is 128 bytes and 512 kbit is 65536
        // bytes, which is also all that a 16-bit start address can reach.
        EXPECT_TRUE(IsPowerOfTwo(entry.size) && entry.size >= 128 && entry.size <= 65536)
            << "size " << entry.size;
        EXPECT_GT(entry.banksize, 0);
        // EXPECT_GT does not end the test, so this guard keeps a banksize of 0 from becoming a
        // division by zero in the remainder.
        if (entry.banksize > 0) {
            EXPECT_EQ(entry.size % entry.banksize, 0) << "banksize " << entry.banksize;
        }
        // 24Cnn holds nn kbit, that is nn times 128 bytes.
        if (chip.rfind("24C", 0) == 0) {
            // stoi reads decimal digits and stops at the first other character, so the leading
            // zero in 24C04 does no harm: 4 * 128 is 512. A name with no digit right after 24C
            // makes stoi throw, which fails the test.
            EXPECT_EQ(std::stoi(chip.substr(3)) * 128, entry.size)
                << "size does not match the name";
        }

        if (entry.size <= 2048) {
            // One address byte: the pins the chip lacks carry the upper address bits instead,
            // from the lowest pin upwards (24C04 lacks E0, 24C08 E1 and E0, 24C16 all three).
            const int blockBits = entry.size > 256 ? Log2(entry.size) - 8 : 0;
            // For 512 bytes blockBits is 9 - 8 = 1, so only E0 must be absent. For 2048 it is 11 -
            // 8 = 3 and all three must be. Chips of 128 or 256 bytes have 0 and keep every pin.
            EXPECT_EQ(entry.e2, blockBits < 3) << "E2";
            EXPECT_EQ(entry.e1, blockBits < 2) << "E1";
            EXPECT_EQ(entry.e0, blockBits < 1) << "E0";
        } else {
            // Two address bytes leave no block bits: every maker offers at least E1 and E0.
            EXPECT_TRUE(entry.e1 && entry.e0) << "E1/E0 missing";
        }
    }
}

// The keys to look for come from the program's code, not from one of the languages, so a caption
// or message added there fails here until each section has a text for it.
TEST(ShippedLanguageIni, everyLanguageHasEveryCaptionAndMessage) {
    const std::string text = LoadShipped("language.ini");
    const IniFile ini = IniFile::FromText(text);
    const std::vector<std::string> languages = CheckedSections("language.ini", text);
    // Must be an ASSERT, since the next two lines index the list. The order counts too: the
    // session test picks English by its position, 1.
    ASSERT_GE(languages.size(), 2u);
    EXPECT_EQ(languages[0], "Deutsch");
    EXPECT_EQ(languages[1], "English");

    std::vector<std::string> keys = CaptionKeys();
    // Messages are numbered from 1, so the loop includes MessageCount itself. A number not in use
    // needs no title or text.
    for (size_t n = 1; n <= MessageCount; ++n) {
        if (!MessageInUse(n))
            continue;
        keys.push_back("MsgTitel" + std::to_string(n));
        keys.push_back("MsgText" + std::to_string(n));
    }
    for (const std::string &language : languages) {
        for (const std::string &key : keys) {
            // The default is a text no real entry would hold, so a missing key can be told from
            // one that is present but empty. The two get separate failure messages.
            const std::string value = ini.ReadString(language, key, "\x01missing");
            EXPECT_NE(value, "\x01missing") << "language.ini [" << language << "] lacks " << key;
            EXPECT_NE(value, "") << "language.ini [" << language << "] " << key << " is empty";
            // The size counts bytes, and an umlaut takes two in UTF-8. A value of exactly
            // MaxValueLength fails too, because its length alone cannot show whether something was
            // cut off.
            EXPECT_LT(value.size(), IniFile::MaxValueLength)
                << "language.ini [" << language << "] " << key << " would be cut";
        }
        // The details the window fills in must have their places in every language.
        for (size_t n = FirstAddedMessage; n <= MessageCount; ++n) {
            const std::string key = "MsgText" + std::to_string(n);
            // The built-in text is the reference, and the comparison works both ways: a marker
            // lost in translation fails, and so does one the built-in text lacks. Only presence
            // counts, so a language may put its markers in another order.
            const std::string builtIn = BuiltInMessage(n).text;
            const std::string value = ini.ReadString(language, key, "");
            for (const char *marker : {"%1", "%2", "%3", "%4", "%5"})
                EXPECT_EQ(value.find(marker) != std::string::npos,
                          builtIn.find(marker) != std::string::npos)
                    << "language.ini [" << language << "] " << key << " and " << marker;
        }
    }
}

// Names, texts and order all count, so a caption added, renamed or moved needs the same change in
// this list. Some literals are split after an escape because a hex escape swallows every hex digit
// that follows: "\x96" and "ffnen" in one literal would read the f's as part of the number.
TEST(ShippedLanguageIni, germanCaptionsAreTheWindowLayoutsTexts) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Titel", "Velmora"},
        {"gbxSchnittstellenkonfiguration", "Konfiguration"},
        {"btnOeffneCOM", "\xC3\x96"
                         "ffnen"},
        {"btnSchliesseCOM", "Schliessen"},
        {"lblComport", "Comport:"},
        {"lblGeraet", "EEPROM-Typ:"},
        {"lblAdresse", "Epromadresse:"},
        {"lblSprache", "Sprache:"},
        {"tstSchreiben", "Schreiben"},
        {"gbxSchreiben", "Daten zum EEPROM schreiben"},
        {"lblSpeicheradresse", "Speicheradresse (dec):"},
        {"lblMaxBytesSchreiben", "Max. beschreibbare Gr\xC3\xB6\xC3\x9F"
                                 "e:"},
        {"lblBytes2", "Bytes"},
        {"gbxMehrereBytesSchreiben", "String schreiben"},
        {"lblGroesse2", "Gr\xC3\xB6\xC3\x9F"
                        "e:"},
        {"lblbytes3", "Bytes"},
        {"btnMehrereBytesSchreiben", "Schreiben"},
        {"gbxHexDateiSchreiben", "Hex-Datei schreiben"},
        {"lblPfad", "Datei:"},
        {"lblGroesse", "Gr\xC3\xB6\xC3\x9F"
                       "e:"},
        {"lblBytes", "Bytes"},
        {"btnHexDateiLaden", "Hex-Datei laden"},
        {"btnHexDateiAnzeigen", "Inhalt anzeigen"},
        {"btnHexDateiSchreiben", "Schreiben"},
        {"tstLesen", "Lesen"},
        {"gbxLesen", "Daten vom EEPROM lesen"},
        {"lblAbAdresseLesen", "Ab Adresse (dec):"},
        {"lblAnzahlBytesLesen", "Anzahl einzulesender Bytes:"},
        {"btnLesen", "Lesen"},
        {"btnKomplettLesen", "Komplett lesen"},
        {"btnSpeichern", "Speichern"},
        {"tstLoeschen", "L\xC3\xB6schen"},
        {"gbxLoeschen", "EEPROM l\xC3\xB6schen"},
        {"gbxBereichLoeschen", "Bereich l\xC3\xB6schen"},
        {"lblAbAdresseLoeschen", "Ab Adresse (dec):"},
        {"lblAnzahlBytesLoeschen", "Anzahl zu l\xC3\xB6schender Bytes:"},
        {"btnBereichLoeschen", "L\xC3\xB6schen"},
        {"gbxAllesLoeschen", "Komplettes EEPROM l\xC3\xB6schen"},
        {"btnKomplettLoeschen", "Komplett l\xC3\xB6schen"},
        {"tstSicherungen", "Sicherungen"},
        {"gbxOptionen", "Beim Schreiben und L\xC3\xB6schen"},
        {"cbxNachSchreibenPruefen", "Nach dem Schreiben pr\xC3\xBC"
                                    "fen"},
        {"cbxVorUeberschreibenSichern", "Vor dem \xC3\x9C"
                                        "berschreiben sichern"},
        {"cbxNurGeaendertesSchreiben", "Nur Ge\xC3\xA4ndertes schreiben"},
        {"gbxSicherungen", "Gesicherte Bereiche"},
        {"cbxNurDieserChip", "Nur dieser EEPROM-Typ und diese Adresse"},
        {"lvwSicherungen", "Nr.|Zeit|Befehl|EEPROM|Adresse|Bereich|Gr\xC3\xB6\xC3\x9F"
                           "e|CRC"},
        {"btnWiederherstellen", "Wiederherstellen"},
        {"btnSicherungLoeschen", "L\xC3\xB6schen"},
        {"btnOrdnerOeffnen", "Ordner \xC3\xB6"
                             "ffnen"},
        {"tstProduktion", "Produktion"},
        {"gbxCharge", "Charge"},
        {"lblAbbild", "Abbild:"},
        {"btnAbbildLaden", "Laden"},
        {"lblStempelAdresse", "Stempel bei (dec):"},
        {"lblFormat", "Format:"},
        {"lblAnzahl", "Anzahl:"},
        {"rbnZaehler", "Z\xC3\xA4hler ab:"},
        {"lblSchritt", "Schritt:"},
        {"lblPool", "Pool:"},
        {"rbnListe", "Liste:"},
        {"btnListeLaden", "Liste laden"},
        {"lblProtokoll", "CSV-Protokoll:"},
        {"btnProtokollWaehlen", "Protokoll w\xC3\xA4hlen"},
        {"lblServer", "Server:"},
        {"edtServer", "leer: Z\xC3\xA4hler auf diesem PC; postgresql://\xE2\x80\xA6: "
                      "gemeinsame Datenbank"},
        {"gbxLauf", "Lauf"},
        {"btnChargeStarten", "Starten"},
        {"btnNaechsterChip", "N\xC3\xA4"
                             "chster Chip"},
        {"btnChargeStoppen", "Stoppen"},
        {"cbxChipsSichern", "Chips sichern"},
        {"lblNaechsteNummer", "N\xC3\xA4"
                              "chste Nummer:"},
        {"lblBilanz", "Gut / Fehler:"},
        {"lblLetzterChip", "Letzter Chip:"},
    };
    const IniFile ini = IniFile::FromText(LoadShipped("language.ini"));
    const LanguageTexts german = ReadLanguage(ini, "Deutsch");
    // The sizes must match before the loop, which uses one index for both lists.
    ASSERT_EQ(german.captions.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(german.captions[i], expected[i]) << "caption " << i;
}

} // namespace
