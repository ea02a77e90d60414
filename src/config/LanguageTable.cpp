/*
 * Fills a LanguageTexts from one section of the language file. The key list drives the captions,
 * which come out in its order, while the messages are read from numbered keys. Every value is
 * asked for with an empty default.
 */
#include "LanguageTable.h"

const std::vector<std::string> &CaptionKeys() {
    // Built on the first call and then shared, so the reference handed out stays valid until the
    // program ends.
    static const std::vector<std::string> keys = {
        "Titel",
        "gbxSchnittstellenkonfiguration",
        "btnOeffneCOM",
        "btnSchliesseCOM",
        "lblComport",
        "lblGeraet",
        "lblAdresse",
        "lblSprache",
        "tstSchreiben",
        "gbxSchreiben",
        "lblSpeicheradresse",
        "lblMaxBytesSchreiben",
        "lblBytes2",
        "gbxMehrereBytesSchreiben",
        "lblGroesse2",
        "lblbytes3",
        "btnMehrereBytesSchreiben",
        "gbxHexDateiSchreiben",
        "lblPfad",
        "lblGroesse",
        "lblBytes",
        "btnHexDateiLaden",
        "btnHexDateiAnzeigen",
        "btnHexDateiSchreiben",
        "tstLesen",
        "gbxLesen",
        "lblAbAdresseLesen",
        "lblAnzahlBytesLesen",
        "btnLesen",
        "btnKomplettLesen",
        "btnSpeichern",
        "tstLoeschen",
        "gbxLoeschen",
        "gbxBereichLoeschen",
        "lblAbAdresseLoeschen",
        "lblAnzahlBytesLoeschen",
        "btnBereichLoeschen",
        "gbxAllesLoeschen",
        "btnKomplettLoeschen",
    };
    return keys;
}

LanguageTexts ReadLanguage(const IniFile &ini, const std::string &section) {
    LanguageTexts texts;
    texts.captions.reserve(CaptionKeys().size());
    for (const std::string &key : CaptionKeys())
        texts.captions.emplace_back(key, ini.ReadString(section, key, ""));
    // The keys count from 1 and the array from 0: n = 1 reads MsgTitel1 into messages[0], n = 20
    // fills messages[19]. The array's size sets the bound.
    for (size_t n = 1; n <= texts.messages.size(); ++n) {
        MessageText &message = texts.messages[n - 1];
        message.title = ini.ReadString(section, "MsgTitel" + std::to_string(n), "");
        message.text = ini.ReadString(section, "MsgText" + std::to_string(n), "");
    }
    return texts;
}
