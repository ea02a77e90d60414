// The INI reader on arbitrary text, checked against a plain line-by-line reading of its rules:
// the sections it offers, every value by its exact and by a shouted, padded name, the integer and
// boolean readings, the device and language entries built on top, and that every name the
// bracket scan lists for a header reaches that header's section.

#include "FuzzCheck.h"
#include "IniModel.h"
#include "Catalogue.h"
#include "IniFile.h"
#include "LanguageTable.h"
#include "Sections.h"

#include <cinttypes>
#include <cstdio>
#include <map>

namespace {

const std::string kMissing = "\x01missing";

void CheckInteger(const std::string &text) {
    int32_t value = 0;
    const bool parsed = ParseIniInteger(text, value);
    int64_t expected = 0;
    FUZZ_CHECK(parsed == inimodel::Integer(text, expected));
    if (!parsed)
        return;
    FUZZ_CHECK(value == expected);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%" PRIX32, static_cast<uint32_t>(value));
    for (const std::string &again : {std::to_string(value), "$" + std::string(hex),
                                     "0x" + std::string(hex), "0X00" + std::string(hex)}) {
        int32_t back = 0;
        FUZZ_CHECK(ParseIniInteger(again, back) && back == value);
    }
}

// ASCII letters upper-cased and blanks around: a lookup must not tell the difference.
std::string Shouted(std::string name) {
    for (char &c : name)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return " \t" + name + "\t ";
}

void CheckLookup(const IniFile &ini, const inimodel::Ini &model, const std::string &section,
                 const std::string &key) {
    const std::string *value = model.Find(section, key);
    FUZZ_CHECK(ini.ReadString(section, key, kMissing) == (value ? *value : kMissing));
    int64_t number = 0;
    const bool isNumber = value && inimodel::Integer(*value, number);
    FUZZ_CHECK(ini.ReadInteger(section, key, -12345) == (isNumber ? number : -12345));
    FUZZ_CHECK(ini.ReadBool(section, key, true) == (isNumber ? number != 0 : true));
    FUZZ_CHECK(ini.ReadBool(section, key, false) == (isNumber ? number != 0 : false));
}

std::string ModelString(const inimodel::Ini &model, const std::string &section,
                        const std::string &key, const std::string &fallback = {}) {
    const std::string *value = model.Find(section, key);
    return value ? *value : fallback;
}

int32_t ModelInteger(const inimodel::Ini &model, const std::string &section,
                     const std::string &key) {
    const std::string *value = model.Find(section, key);
    int64_t number = 0;
    return value && inimodel::Integer(*value, number) ? int32_t(number) : 0;
}

void CheckEntries(const IniFile &ini, const inimodel::Ini &model, const std::string &section) {
    const DeviceEntry device = ReadDeviceEntry(ini, section);
    FUZZ_CHECK(device.size == ModelInteger(model, section, "size"));
    FUZZ_CHECK(device.banksize == ModelInteger(model, section, "banksize"));
    FUZZ_CHECK(device.e2 == (ModelInteger(model, section, "E2") != 0));
    FUZZ_CHECK(device.e0 == (ModelInteger(model, section, "e0") != 0));

    const LanguageTexts texts = ReadLanguage(ini, section);
    FUZZ_CHECK(texts.captions.size() == CaptionKeys().size());
    for (size_t k = 0; k < texts.captions.size(); ++k) {
        FUZZ_CHECK(texts.captions[k].first == CaptionKeys()[k]);
        FUZZ_CHECK(texts.captions[k].second == ModelString(model, section, CaptionKeys()[k]));
    }
    for (size_t n = 0; n < texts.messages.size(); ++n) {
        const std::string number = std::to_string(n + 1);
        // Messages after the first twenty fall back to built-in English where a key is missing.
        const MessageText fallback =
            n + 1 >= FirstAddedMessage ? BuiltInMessage(n + 1) : MessageText{};
        FUZZ_CHECK(texts.messages[n].title ==
                   ModelString(model, section, "MsgTitel" + number, fallback.title));
        FUZZ_CHECK(texts.messages[n].text ==
                   ModelString(model, section, "MsgText" + number, fallback.text));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text = AsText(data, size);
    const IniFile ini = IniFile::FromText(text);
    const inimodel::Ini model = inimodel::Parse(text);

    std::vector<std::string> names;
    for (const inimodel::Section &s : model.sections)
        names.push_back(s.name);
    FUZZ_CHECK(ini.SectionNames() == names);

    for (const inimodel::Section &s : model.sections) {
        for (const auto &key : s.keys) {
            FUZZ_CHECK(key.second.size() <= IniFile::MaxValueLength);
            CheckLookup(ini, model, s.name, key.first);
            CheckLookup(ini, model, Shouted(s.name), Shouted(key.first));
            CheckInteger(key.second);
        }
        CheckLookup(ini, model, s.name, "");
        CheckLookup(ini, model, s.name, kMissing);
        if (&s - model.sections.data() < 2)
            CheckEntries(ini, model, s.name);
    }
    CheckLookup(ini, model, "", "");
    // Arbitrary names: the text's first lines as both section and key.
    size_t from = 0;
    for (int line = 0; line < 4 && from <= text.size(); ++line) {
        const size_t end = std::min(text.find_first_of("\r\n", from), text.size());
        const std::string piece = text.substr(from, end - from);
        CheckLookup(ini, model, piece, piece);
        if (!model.sections.empty())
            CheckLookup(ini, model, model.sections.front().name, piece);
        from = end + 1;
    }
    if (size <= 64)
        CheckInteger(text);

    // The lists show bracket-scan names; each header must be reachable through one of them.
    std::map<std::string, std::string> listed; // trimmed -> as listed, first one
    for (const std::string &name : ListSections(text))
        listed.emplace(inimodel::Trim(name), name);
    for (const inimodel::Section &s : model.sections) {
        if (s.name.find('[') != std::string::npos)
            continue; // the scan starts such a name after its inner "["
        const auto name = listed.find(s.name);
        FUZZ_CHECK(name != listed.end());
        for (const auto &key : s.keys)
            FUZZ_CHECK(ini.ReadString(name->second, key.first, kMissing) == key.second);
    }
    return 0;
}
