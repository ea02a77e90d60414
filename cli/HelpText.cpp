// The help of velmora-cli: the whole usage, and one text per command with its options and an
// example. Kept as plain text in one table so the manual page can follow it section by section.

#include "Arguments.h"

#include "SettingsStore.h"

#include <QSettings>
#include <cstring>

namespace {

const char Usage[] =
    "usage: velmora-cli [--port COMn|PATH] [--device NAME] [--pins E2,E1,E0|none] COMMAND ...\n"
    "\n"
    "  read   [--start A] [--count N] -o FILE|-    read a range (default: the whole chip)\n"
    "  write  [--start A] FILE|- [--no-verify]     write a file's bytes, then read them back\n"
    "                                              and compare\n"
    "  verify [--start A] FILE|-                   compare the chip with a file\n"
    "  erase  [--start A] [--count N] [--yes]      erase a range; the whole chip only with --yes\n"
    "  blank  [--start A] [--count N]              check that a range reads 0xFF\n"
    "  crc    [--start A] [--count N]              CRC-32 of a range (as zip computes it)\n"
    "  devices                                     list the EEPROM types of device.ini\n"
    "  ports                                       list COM1..COM6, what each maps to, and the\n"
    "                                              serial devices present\n"
    "  program FILE|- [--serial-at A ...]          a production run: the file into chip after\n"
    "                                              chip, each with its own serial number\n"
    "\n"
    "  --port COMn|PATH  COM1..COM6 map to devices as in the window (the Ports/COMn setting,\n"
    "                    else the n-th serial device); any other text is a device path.\n"
    "                    Default COM1.\n"
    "  --device NAME     a section of device.ini (any case); default: the window's choice\n"
    "  --pins LIST       address pins strapped high, e.g. E2,E0, or none; default: the\n"
    "                    window's pin boxes. A pin the chip does not offer is refused.\n"
    "  --start A         first chip address; with a file it moves the file so that its\n"
    "                    lowest byte lands at A (default: where the file says; binary: 0)\n"
    "  --count N         number of bytes (default: up to the chip's end)\n"
    "  --format F        bin, ihex, srec or dump: the format of -o, or of FILE in place of\n"
    "                    what its name or content says\n"
    "  -o FILE|-         where read puts the bytes; - is standard output\n"
    "  --no-verify       write only, without reading back (--verify, the default, is accepted)\n"
    "  --quiet, -q       no progress bar and no summary; errors and differences still show\n"
    "  --adapter-restarted\n"
    "                    the adapter has been switched off and on since the last write on\n"
    "                    the port was cut off in its data: forget that write and go on\n"
    "                    (without it, every command on such a port is refused, exit 3)\n"
    "  --help, -h        this text; COMMAND --help: that command's options and an example\n"
    "  --version         the program's version\n"
    "\n"
    "File formats:\n"
    "  bin   raw binary                   .bin, and any name not listed here\n"
    "  ihex  Intel HEX                    .ihx .ihex\n"
    "  srec  Motorola S-records           .s19 .s28 .s37 .srec .mot\n"
    "  dump  the Velmora dump (window)    .hex\n"
    "  -o goes by the name; -o - writes binary, or the dump when standard output is a\n"
    "  terminal. A FILE to write or verify is read in the format its name says; its content\n"
    "  decides only for .hex (dump or Intel HEX), other names and standard input, and\n"
    "  text in none of these formats is refused unless --format bin is given. S-records\n"
    "  need a count (S5, S6) or an end record (S7-S9). Input stops at 16 MiB.\n"
    "\n"
    "Numbers are decimal or 0x hexadecimal. FILE - is standard input. Each option is\n"
    "given once.\n"
    "\n"
    "Exit codes: 0 done; 1 verify found differences or the range is not blank; 2 usage\n"
    "(also a range beyond the chip, a count of 0, a pin the chip lacks, a whole-chip erase\n"
    "without --yes, an option given twice); 3 the adapter answered with an error or not at\n"
    "all, kept sending, sent more than a read asked for, or the last write on the port was\n"
    "cut off in its data; 4 a file or the port could not be opened, read or written, or a file is malformed\n"
    "or does not fit the chip; 130 stopped by Ctrl+C or SIGTERM, once the exchange under\n"
    "way had ended (a second Ctrl+C abandons at once; the adapter may then need switching\n"
    "off and on).\n";

struct Help {
    const char *command;
    const char *text;
};

const Help Commands[] = {
    {"read", "usage: velmora-cli [COMMON] read [--start A] [--count N] [--format F] -o FILE|-\n"
             "\n"
             "Reads a range of the chip into FILE (- for standard output).\n"
             "\n"
             "  --start A    first address (default 0)\n"
             "  --count N    number of bytes (default: up to the chip's end)\n"
             "  -o FILE|-    where the bytes go; an existing device or FIFO is written as it\n"
             "               is, a file is replaced whole once the read has succeeded\n"
             "  --format F   bin, ihex, srec or dump in place of the name's format\n"
             "  --quiet, -q  no progress bar and no summary\n"
             "\n"
             "Example: velmora-cli --device 24C256 read -o backup.s19\n"},
    {"write", "usage: velmora-cli [COMMON] write [--start A] [--format F] [--no-verify] FILE|-\n"
              "\n"
              "Writes a file's bytes where the file says, then reads them back and compares;\n"
              "a difference ends with exit 1 and the first differing bytes.\n"
              "\n"
              "  --start A    move the file so that its lowest byte lands at A\n"
              "  --format F   bin, ihex, srec or dump in place of what the name says\n"
              "  --no-verify  do not read back (--verify, the default, is accepted)\n"
              "  --quiet, -q  no progress bar and no summary\n"
              "\n"
              "Example: velmora-cli --device 24C64 write firmware.s19\n"},
    {"verify", "usage: velmora-cli [COMMON] verify [--start A] [--format F] FILE|-\n"
               "\n"
               "Compares the chip with a file; differences end with exit 1 and are listed.\n"
               "\n"
               "  --start A    move the file so that its lowest byte lands at A\n"
               "  --format F   bin, ihex, srec or dump in place of what the name says\n"
               "  --quiet, -q  no progress bar and no summary\n"
               "\n"
               "Example: velmora-cli --device 24C64 verify firmware.ihx\n"},
    {"erase", "usage: velmora-cli [COMMON] erase [--start A] [--count N] [--yes]\n"
              "\n"
              "Sets a range to 0xFF.\n"
              "\n"
              "  --start A    first address (default 0)\n"
              "  --count N    number of bytes (default: up to the chip's end)\n"
              "  --yes        needed to erase the whole chip\n"
              "  --quiet, -q  no progress bar and no summary\n"
              "\n"
              "Example: velmora-cli --device 24C02 erase --start 0x80 --count 128\n"},
    {"blank", "usage: velmora-cli [COMMON] blank [--start A] [--count N]\n"
              "\n"
              "Checks that a range reads 0xFF; exit 1 lists the first bytes that do not.\n"
              "\n"
              "  --start A    first address (default 0)\n"
              "  --count N    number of bytes (default: up to the chip's end)\n"
              "  --quiet, -q  no progress bar and no summary\n"
              "\n"
              "Example: velmora-cli --device 24C16 blank\n"},
    {"crc", "usage: velmora-cli [COMMON] crc [--start A] [--count N]\n"
            "\n"
            "Prints the CRC-32 of a range (as zip and crc32 compute it) as eight hex digits.\n"
            "\n"
            "  --start A    first address (default 0)\n"
            "  --count N    number of bytes (default: up to the chip's end)\n"
            "\n"
            "Example: velmora-cli --device 24C512 crc --start 0x8000\n"},
    {"devices", "usage: velmora-cli devices\n"
                "\n"
                "Lists the EEPROM types of device.ini with size, pins and bank value; * marks\n"
                "the one used without --device (none until the window has stored a choice).\n"
                "\n"
                "Example: velmora-cli devices\n"},
    {"ports", "usage: velmora-cli ports\n"
              "\n"
              "Lists COM1..COM6, the device each stands for, and the serial devices present.\n"
              "\n"
              "Example: velmora-cli ports\n"},
    {"program",
     "usage: velmora-cli [COMMON] [--port P]... program [--start A] [--format F] [--no-verify]\n"
     "           [--serial-at A (--serial START[:STEP] | --serial-list FILE)\n"
     "            [--serial-format FMT]] [--state FILE] [--log FILE] [--count N] [--yes] FILE|-\n"
     "\n"
     "Production runs: writes FILE into one chip after another, each with its own stamp (a\n"
     "serial number, MAC address or ID), reads it back and records it. A number is never\n"
     "handed out twice: it is stored in the state file before the chip's first byte is sent,\n"
     "and a chip that fails keeps its number.\n"
     "\n"
     "  --serial-at A        where the stamp goes; wholly inside the file's bytes (it replaces\n"
     "                       them) or wholly outside them, and within the chip\n"
     "  --serial START[:STEP]  a counter (STEP default 1), decimal or 0x hex\n"
     "  --serial-list FILE   one value a line, used in order: a number, or hex bytes such as\n"
     "                       00:1A:2B:3C:4D:5E; # starts a comment line\n"
     "  --serial-format FMT  u8, u16le .. u64le, u16be .. u64be (binary, whole bytes), dec:N or\n"
     "                       hex:N (N ASCII digits, zero-padded). Default u32le\n"
     "  --state FILE         the counter (default: one per image and stamp address in\n"
     "                       $XDG_STATE_HOME/velmora/production, named in the first line)\n"
     "  --log FILE           the CSV record, one line a chip (default: beside the state)\n"
     "  --count N            program N chips without asking (over all ports together)\n"
     "  --yes                do not ask between chips; go on until Ctrl+C or the list's end\n"
     "  --port P             given more than once: every port runs its own loop at once,\n"
     "                       all drawing from the one counter\n"
     "  --no-verify          do not read back\n"
     "  --quiet, -q          no progress and no summary\n"
     "\n"
     "Without --count or --yes it asks before each chip: Enter programs it, q or Ctrl+D\n"
     "stops. Ctrl+C finishes the chips under way, then stops with exit 130. A stamp that\n"
     "does not fit its format (for --count N: the last of them), that passes the chip's\n"
     "end or covers the file's bytes only in part, or a list with too few values left is\n"
     "refused before any chip. Exit 0: every chip ok; 1: a chip failed its verify; 3: an\n"
     "adapter failed (that port stops, the others go on).\n"
     "\n"
     "Examples: MAC addresses from a list at 0xFA of a 24C02, a 32-bit counter at 0 of a\n"
     "24C64 on two adapters:\n"
     "  velmora-cli --device 24C02 program board.bin --serial-at 0xFA\n"
     "      --serial-list macs.txt --serial-format u48be\n"
     "  velmora-cli --device 24C64 --port /dev/ttyUSB0 --port /dev/ttyUSB1 program\n"
     "      config.ihx --serial-at 0 --serial 1000 --serial-format u32le --count 100\n"},
};

} // namespace

std::string UsageText() {
    const QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                          QString::fromLatin1(settings::Organization),
                          QString::fromLatin1(settings::Application));
    return std::string(Usage) +
           "\nSettings (the window's choices and the port map): " + store.fileName().toStdString() +
           "\nMap a port with a line under [Ports] there, e.g. COM1=/dev/ttyUSB0; "
           "velmora-cli ports shows the map.\n";
}

const char *CommandHelp(const std::string &command) {
    for (const Help &help : Commands)
        if (command == help.command)
            return help.text;
    return nullptr;
}
