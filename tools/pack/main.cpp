// talvik-pack: the contest authors' and organisers' tool for archives and
// result files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "base/ByteBuffer.h"
#include "base/Platform.h"
#include "storage/EncryptionKey.h"
#include "storage/Sealed.h"
#include "tools/pack/FolderCheckRun.h"
#include "tools/pack/PackCommands.h"
#include "tools/pack/Password.h"

using namespace talvik;

namespace {

// Goes to standard output for --help and to standard error after a usage error. The options named
// here are matched by hand in parse_options, so a change to one needs the other.
const char USAGE[] =
    "Usage:\n"
    "  talvik-pack pack DIR OUT          pack every regular file below DIR into the archive OUT\n"
    "                                    (hidden ones too with --include-hidden); the folder is\n"
    "                                    checked first as talvik-dev check does (--no-check skips it)\n"
    "  talvik-pack list ARCHIVE          print the name and size of each file in ARCHIVE\n"
    "  talvik-pack extract ARCHIVE DIR   write the files of ARCHIVE below DIR\n"
    "  talvik-pack results --passwords FILE RESULT_FILE...\n"
    "                                    print each result file as one JSON object\n"
    "  talvik-pack password              print a new random password for an archive or results key\n"
    "  talvik-pack password --passphrase print a new random passphrase (108 bits) for the sealed format\n"
    "  talvik-pack --help                show this text\n"
    "\n"
    "pack, list and extract take these options for encrypted task archives:\n"
    "  --encrypt             the archive is (to be) encrypted; the password comes from the\n"
    "                        environment variable TALVIK_PASSWORD, else from the terminal\n"
    "  --password-file FILE  the same, with the password on the first line of FILE\n"
    "  --sealed              pack: seal the archive under a passphrase (from --password-file,\n"
    "                        TALVIK_PASSWORD or the terminal); list and extract know a sealed\n"
    "                        archive by its first bytes and ask for its passphrase the same way\n"
    "\n"
    "The passwords FILE of results holds lines \"KEYNAME PASSWORD\" (a 2-byte key name,\n"
    "one space, the password, or for sealed result files the passphrase, to the end of\n"
    "the line). Passwords are never taken from the command line.\n";

// Status 2 marks a wrong command line, apart from the 1 that run returns when a key can't be had
// or the folder check fails.
int usage_error(const char* message) {
    fprintf(stderr, "talvik-pack: %s\n%s", message, USAGE);
    return 2;
}

// The pointers refer to the strings of argv and own nothing, so argv must outlive this. Which
// options fit which command is decided in run, not while parsing.
struct Options {
    bool encrypt = false;
    bool sealed = false;
    bool passphrase = false;
    bool include_hidden = false;
    bool no_check = false;
    // Null means that the secret comes from TALVIK_PASSWORD or the terminal.
    const char* password_file = nullptr;
    const char* passwords = nullptr;
    std::vector<const char*> positional;
};

// Options may stand anywhere after the command; "--" ends them.
bool parse_options(int argc, char** argv, Options& options, std::string& error) {
    bool only_positional = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // Only a leading "--" makes an option, so "-" and "-x" are positional. After a bare "--" a
        // name such as "--odd" can be given too.
        if (only_positional || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            // Stores argv[i] and not arg.c_str(), because arg is gone at the end of this round.
            options.positional.push_back(argv[i]);
        } else if (arg == "--") {
            only_positional = true;
        } else if (arg == "--encrypt") {
            options.encrypt = true;
        } else if (arg == "--sealed") {
            options.sealed = true;
        } else if (arg == "--passphrase") {
            options.passphrase = true;
        } else if (arg == "--include-hidden") {
            options.include_hidden = true;
        } else if (arg == "--no-check") {
            options.no_check = true;
        } else if (arg == "--password-file" || arg == "--passwords") {
            // The next argument is taken as the file name whatever it looks like, even when it
            // starts with "--". If an option is repeated, the last name wins.
            if (i + 1 >= argc) {
                error = arg + " needs a file name";
                return false;
            }
            (arg == "--passwords" ? options.passwords : options.password_file) = argv[++i];
            // --password-file implies --encrypt; --passwords doesn't, as it names the table for
            // results.
            options.encrypt = options.encrypt || arg == "--password-file";
        } else if (arg.compare(0, 10, "--password") == 0) {
            // Reached by forms such as "--password=abc", because the exact names were matched
            // above. The message leaves the argument out so that a password typed there isn't
            // repeated.
            error = "passwords are never taken from the command line; use --password-file FILE or TALVIK_PASSWORD";
            return false;
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    return true;
}

// The key of the archive's password; a new archive refuses weak keys.
bool archive_key(const Options& options, bool creating, EncryptionKey& key) {
    std::string password, error;
    // The password is asked for twice only when an archive is made: a typing slip there would lock
    // it under an unknown password. With an existing archive one answer is enough.
    if (!read_password(options.password_file, creating && !options.password_file, password, error)) {
        fprintf(stderr, "talvik-pack: %s\n", error.c_str());
        return false;
    }
    // These are warnings only; packing goes on with the password as given.
    if (creating) {
        bool outside = false;
        for (char c : password)
            outside = outside || !in_password_alphabet(c);
        if (outside)
            fprintf(stderr,
                    "talvik-pack: warning: the password has characters outside the password alphabet; "
                    "they all count as its first character\n");
        if (password.size() > size_t(PASSWORD_MAX_CHARS - 1))
            fprintf(stderr, "talvik-pack: warning: only the first %d characters of the password count\n",
                    PASSWORD_MAX_CHARS - 1);
    }
    key = key_from_password(password.c_str());
    forget_password(password);
    ByteBuffer probe;
    // The buffer is a throwaway, and only the result of encrypt matters. The test is skipped for
    // an existing archive, whose password can no longer be chosen.
    if (creating && !probe.encrypt(key)) {
        fprintf(stderr, "talvik-pack: the password gives a weak DES key; choose another\n");
        return false;
    }
    return true;
}

// A sealed archive's passphrase key. Every byte of the passphrase counts;
// a short one is warned about when an archive is made with it.
bool passphrase_key(const Options& options, bool creating, PassphraseKey& key) {
    std::string passphrase, error;
    if (!read_password(options.password_file, creating && !options.password_file, passphrase, error, true)) {
        fprintf(stderr, "talvik-pack: %s\n", error.c_str());
        return false;
    }
    // Counts bytes: 19 draw the warning, 20 don't. Those from random_passphrase have 6 groups of 6
    // letters and 5 hyphens, 41 in all.
    if (creating && passphrase.size() < 20)
        fprintf(stderr,
                "talvik-pack: warning: a passphrase of %zu characters can be guessed; "
                "talvik-pack password --passphrase makes one of 108 bits\n",
                passphrase.size());
    key = key_from_passphrase(passphrase.data(), passphrase.size());
    forget_password(passphrase);
    return true;
}

// Drawn again in the rare case of a weak or semi-weak DES key.
int password_command(bool passphrase) {
    std::string password, error;
    if (passphrase) {
        if (!random_passphrase(password, error)) {
            fprintf(stderr, "talvik-pack: %s\n", error.c_str());
            return 1;
        }
        puts(password.c_str());
        forget_password(password);
        return 0;
    }
    ByteBuffer probe;
    while (true) {
        // Wipes the password refused in the previous round; in the first round the string is still
        // empty.
        forget_password(password);
        if (!random_password(password, error)) {
            fprintf(stderr, "talvik-pack: %s\n", error.c_str());
            return 1;
        }
        EncryptionKey key = key_from_password(password.c_str());
        // A failed assign counts as weak too, so no password is printed unless its key has
        // encrypted the probe.
        bool weak = !probe.assign("probe", 5) || !probe.encrypt(key);
        OPENSSL_cleanse(&key, sizeof key);
        if (!weak)
            break;
    }
    puts(password.c_str());
    forget_password(password);
    return 0;
}

// Handles password and results first, as they return early with their own rules; the checks after
// them serve pack, list and extract. Usage errors are all found before any secret is read, so
// nobody is prompted for a command that can't run.
int run(const std::string& command, const Options& options) {
    const std::vector<const char*>& args = options.positional;
    if (command == "password") {
        // --password-file is refused here as well, because it sets encrypt.
        if (!args.empty() || options.encrypt || options.sealed || options.passwords || options.include_hidden)
            return usage_error("password takes no arguments but --passphrase");
        return password_command(options.passphrase);
    }
    if (command == "results") {
        if (!options.passwords)
            return usage_error("results needs --passwords FILE");
        if (args.empty())
            return usage_error("results takes at least one RESULT_FILE");
        return results_command(options.passwords, args);
    }
    if (options.passwords)
        return usage_error("--passwords belongs to results");
    if (options.passphrase)
        return usage_error("--passphrase belongs to password; give the passphrase with --password-file FILE");
    if (options.include_hidden && command != "pack")
        return usage_error("--include-hidden belongs to pack");
    if (options.sealed && command != "pack")
        return usage_error("--sealed belongs to pack: list and extract know a sealed archive by itself");
    // An unknown command gets 2 here, but it is reported before the count is compared.
    size_t wanted = command == "list" ? 1 : 2;
    if (command != "pack" && command != "list" && command != "extract")
        return usage_error(("unknown command '" + command + "'").c_str());
    if (args.size() != wanted)
        return usage_error(command == "pack"   ? "pack takes DIR and OUT"
                           : command == "list" ? "list takes ARCHIVE"
                                               : "extract takes ARCHIVE and DIR");
    // A password in the environment is read only with --encrypt (or --sealed): say so
    // rather than write a plain archive where an encrypted one was meant.
    if (command == "pack" && !options.encrypt && !options.sealed && getenv("TALVIK_PASSWORD"))
        fprintf(stderr,
                "talvik-pack: warning: TALVIK_PASSWORD is set, but without --encrypt the archive is not "
                "encrypted\n");
    // For list and extract the file itself decides, so --encrypt doesn't make a sealed archive be
    // read with a DES key.
    bool sealed = command == "pack" ? options.sealed : is_sealed_archive(args[0]);
    EncryptionKey key;
    PassphraseKey passphrase;
    // Holds pointers to the two locals above, which must therefore stay intact until the command
    // returns. If neither is set, the archive is plain.
    ArchiveKey used;
    // Sealed is tested before encrypt because --password-file sets encrypt too: "pack --sealed
    // --password-file F" must end up here and not with a DES key.
    if (sealed) {
        if (!passphrase_key(options, command == "pack", passphrase))
            return 1;
        used.passphrase = &passphrase;
    } else if (options.encrypt) {
        if (!archive_key(options, command == "pack", key))
            return 1;
        used.des = &key;
    }
    // talvik-dev checks the folder first (this program links no Lua); its
    // errors stop the packing. A folder that cannot be read is reported by
    // the packing itself.
    if (command == "pack" && !options.no_check && !run_folder_check(args[0]))
        return 1;
    // The last branch can only be extract, since other names were turned away above.
    int status = command == "pack"   ? pack_command(args[0], args[1], used, options.include_hidden)
                 : command == "list" ? list_command(args[0], used)
                                     : extract_command(args[0], args[1], used);
    // Wiped only now, as the command reads both keys through the pointers in used.
    OPENSSL_cleanse(&key, sizeof key);
    OPENSSL_cleanse(&passphrase, sizeof passphrase);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before any use of the arguments, since it may replace both argv and argc.
    argv = platform_utf8_arguments(&argc, argv);
    use_standard_error_for_log();
    if (argc < 2)
        return usage_error("no command given");
    std::string command = argv[1];
    // Help is recognised only in the command's place; "pack --help" ends as an unknown option with
    // status 2.
    if (command == "--help" || command == "-h" || command == "help") {
        fputs(USAGE, stdout);
        return 0;
    }
    Options options;
    std::string error;
    if (!parse_options(argc, argv, options, error))
        return usage_error(error.c_str());
    return run(command, options);
}
