/*
 * Seals text into a versioned record and opens it again. Protecting takes a key from the key file,
 * creating it if absent, or uses DPAPI on Windows, then encodes header and payload as Base64.
 * Unprotecting first lets parseRecord decide whether the input is a record at all; the version
 * byte then selects how to open it. Text that cannot be opened comes back unchanged with a status,
 * whereas a broken key file throws. The key file is shared between processes, so its creation is
 * arranged to leave one winner.
 */
#include "crypto/Protect.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>

#include "crypto/CryptoError.h"
#include "crypto/Digest.h"
#include "crypto/Encoding.h"
#include "platform/Folders.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first: dpapi.h depends on it.
#include <dpapi.h>
#endif

namespace fs = std::filesystem;

namespace vexlo::crypto {

namespace {

// Record: magic "VEXLO", version byte, then the version's payload.
constexpr std::string_view kMagic = "VEXLO";
constexpr char kFileKeyVersion = 0x01;  // nonce(12) | ciphertext | tag(16), AES-256-GCM
constexpr char kDpapiVersion = 0x02;    // a DPAPI blob
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
constexpr std::size_t kKey = 32;
// A key being created: "<key file>.new-<12 hex digits>", linked into place when whole.
constexpr const char* kNewKeyMark = ".new-";
constexpr std::size_t kNewKeyDigits = 12;

// These six bytes begin the record in the clear and, for file-key records, are also GCM's
// additional data, so altering them makes the tag check fail.
std::string header(char version) {
    return std::string(kMagic) + version;
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
// Chosen for non-const strings, which serve as output buffers; const strings and views go to the
// read-only overload.
unsigned char* bytes(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}

// Wipes a key when it goes out of scope.
struct SecretBytes {
    std::string value;
    ~SecretBytes() { OPENSSL_cleanse(value.data(), value.size()); }
};

// Returns nonce, ciphertext and tag joined: 5 bytes of text give 12 + 5 + 16 = 33. `aad` is
// authenticated but not included, so openGcm must be given the same bytes.
std::string sealGcm(std::string_view key, std::string_view aad, std::string_view plaintext) {
    // GCM loses its protection if a nonce repeats under one key, so each call draws a new one.
    // Twelve bytes is OpenSSL's default length for GCM, hence no call to set it.
    const std::string nonce = randomBytes(kNonce);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    std::string out(plaintext.size() + kTag, '\0');
    int n = 0;
    // The order matters: a null context stops the chain before it is used, and the update with a
    // null output feeds in the additional data, which must precede the plaintext.
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes(aad), static_cast<int>(aad.size())) != 1)
        throw ProtectionError("AES-256-GCM set-up failed");
    int total = 0;
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), bytes(out), &n, bytes(plaintext),
                              static_cast<int>(plaintext.size())) != 1)
            throw ProtectionError("AES-256-GCM encryption failed");
        total = n;
    }
    // Adds no bytes in GCM, but the tag can be read only after it.
    if (EVP_EncryptFinal_ex(ctx.get(), bytes(out) + total, &n) != 1)
        throw ProtectionError("AES-256-GCM encryption failed");
    total += n;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, bytes(out) + total) != 1)
        throw ProtectionError("AES-256-GCM encryption failed");
    out.resize(static_cast<std::size_t>(total) + kTag);
    return nonce + out;
}

// Returns nothing for input that is too short or fails authentication, which callers report as
// unreadable; only a set-up failure throws.
std::optional<std::string> openGcm(std::string_view key, std::string_view aad,
                                   std::string_view sealed) {
    // Below 28 bytes the ciphertext length computed next would wrap around.
    if (sealed.size() < kNonce + kTag)
        return std::nullopt;
    std::string_view nonce = sealed.substr(0, kNonce);
    std::string_view ciphertext = sealed.substr(kNonce, sealed.size() - kNonce - kTag);
    // A copy, because the control call takes a non-const pointer.
    std::string tag(sealed.substr(sealed.size() - kTag));
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    std::string out(ciphertext.size() + 16, '\0');
    int n = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes(aad), static_cast<int>(aad.size())) != 1)
        throw ProtectionError("AES-256-GCM set-up failed");
    int total = 0;
    if (!ciphertext.empty()) {
        if (EVP_DecryptUpdate(ctx.get(), bytes(out), &n, bytes(ciphertext),
                              static_cast<int>(ciphertext.size())) != 1)
            return std::nullopt;
        total = n;
    }
    // The final step compares the tag, so the tag has to be set first. Until it succeeds `out`
    // holds unauthenticated plaintext, which is wiped and never returned.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), bytes(out) + total, &n) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(total + n));
    return out;
}

// The key in the file, or nothing when there is no file.
std::optional<std::string> readKey(const fs::path& file) {
    std::error_code ec;
    const auto status = fs::status(file, ec);
    // A missing file is a normal answer, but any other error throws. Otherwise protectWithFile
    // would take a key it cannot reach for an absent one and try to create another.
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw ProtectionError("Cannot read the protection key file " + file.string() + ": " +
                              ec.message());
    if (!fs::exists(status))
        return std::nullopt;
    if (!fs::is_regular_file(status))
        throw ProtectionError("The protection key file " + file.string() + " is not a file");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw ProtectionError("Cannot read the protection key file " + file.string());
    SecretBytes text;
    {
        std::ostringstream buffer;
        buffer << in.rdbuf();
        if (in.bad())
            throw ProtectionError("Cannot read the protection key file " + file.string());
        text.value = buffer.str();
    }
    // createKey ends the file with a newline, which base64Decode would reject; a CR or trailing
    // spaces are tolerated too.
    while (!text.value.empty() &&
           (text.value.back() == '\n' || text.value.back() == '\r' || text.value.back() == ' '))
        text.value.pop_back();
    std::string key;
    try {
        key = base64Decode(text.value);
    } catch (const DecodeError&) {
        throw ProtectionError("The protection key file " + file.string() + " is corrupt");
    }
    // Also catches an empty file, which decodes to zero bytes without an error.
    if (key.size() != kKey) {
        OPENSSL_cleanse(key.data(), key.size());
        throw ProtectionError("The protection key file " + file.string() + " is corrupt");
    }
    return key;
}

// Writes a new key next to the target and links it into place only if no key is there yet, so
// two processes starting at once agree on one key.
std::string createKey(const fs::path& file) {
    std::error_code ec;
    // A bare file name has no parent to create; `ec` then stays clear for the check below.
    if (file.has_parent_path())
        fs::create_directories(file.parent_path(), ec);
    if (ec)
        throw ProtectionError("Cannot create the folder of the protection key file " +
                              file.string() + ": " + ec.message());
    SecretBytes key{randomBytes(kKey)};
    SecretBytes text{base64Encode(key.value) + "\n"};
    fs::path temporary = file;
    // Six random bytes make the 12 hex digits. removeKeyLeftovers recognises files by this exact
    // shape, so the two must change together.
    temporary += kNewKeyMark + toHex(randomBytes(kNewKeyDigits / 2));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            throw ProtectionError("Cannot create the protection key file " + file.string());
        // Runs while the file is still empty, before any key bytes are in it. Failures are
        // rethrown as ProtectionError, and the stream is closed first because Windows does not
        // normally delete an open file.
        try {
            platform::restrictToOwner(temporary);
        } catch (const std::exception& e) {
            out.close();
            fs::remove(temporary, ec);
            throw ProtectionError(e.what());
        }
        out.write(text.value.data(), static_cast<std::streamsize>(text.value.size()));
        // Brings a write error such as a full disk to light here; left to the destructor's close,
        // it would go unnoticed and a truncated key could be linked into place.
        out.flush();
        if (!out) {
            out.close();
            fs::remove(temporary, ec);
            throw ProtectionError("Cannot write the protection key file " + file.string());
        }
    }
    std::error_code linkError;
    // Linking fails if the target exists, where a POSIX rename would replace it. The first process
    // therefore wins, and the key file appears only with its full content.
    fs::create_hard_link(temporary, file, linkError);
    // Tells the two reasons for a failed link apart: if the target exists another process was
    // first, if not the link itself was impossible.
    if (linkError && !fs::exists(file, ec)) {
        // A file system without hard links: fall back to a rename.
        fs::rename(temporary, file, linkError);
        if (linkError) {
            fs::remove(temporary, ec);
            throw ProtectionError("Cannot create the protection key file " + file.string() + ": " +
                                  linkError.message());
        }
        // The rename has moved the temporary file, so nothing is left to remove.
        return key.value;
    }
    // After a successful link the data lives on under the final name; after a lost race this key
    // is not needed.
    fs::remove(temporary, ec);
    if (linkError) {
        // Another process made the key first; use that one.
        auto theirs = readKey(file);
        if (!theirs)
            throw ProtectionError("The protection key file " + file.string() + " vanished");
        return *theirs;
    }
    return key.value;
}

std::string protectWithFile(std::string_view text, const fs::path& keyFile) {
    SecretBytes key;
    // A corrupt or unreadable key file throws out of readKey and is not replaced, since a new key
    // could not open the records sealed with the old one.
    if (auto existing = readKey(keyFile))
        key.value = std::move(*existing);
    else
        key.value = createKey(keyFile);
    const std::string head = header(kFileKeyVersion);
    return base64Encode(head + sealGcm(key.value, head, text));
}

// `text` is the caller's input, handed back on failure; `record` is its decoded form with the
// header still on.
UnprotectResult unprotectWithFile(std::string_view text, std::string_view record,
                                  const fs::path& keyFile) {
    // Does not create a key when there is none: a new one could not open an existing record.
    auto key = readKey(keyFile);
    if (!key)
        return {UnprotectStatus::Unreadable, std::string(text)};
    SecretBytes wipe{std::move(*key)};
    const std::string head = header(kFileKeyVersion);
    // parseRecord has made sure that the six header bytes are there, so the cut is in range; an
    // empty payload fails openGcm's length check.
    auto plain = openGcm(wipe.value, head, record.substr(head.size()));
    if (!plain)
        return {UnprotectStatus::Unreadable, std::string(text)};
    return {UnprotectStatus::Unprotected, std::move(*plain)};
}

#ifdef _WIN32
std::string dpapiProtect(std::string_view text) {
    // DATA_BLOB has no const form, hence the cast; the input is only read.
    DATA_BLOB in{static_cast<DWORD>(text.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
    DATA_BLOB out{};
    // With UI forbidden, the call fails instead of prompting the user. The output buffer is
    // allocated by Windows, so it is copied and then released with LocalFree.
    if (!CryptProtectData(&in, L"Vexlo", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out))
        throw ProtectionError("The user's data protection refused: error " +
                              std::to_string(GetLastError()));
    std::string blob(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return blob;
}

// Any refusal, such as a blob of another user or a damaged one, becomes an empty result and not an
// exception.
std::optional<std::string> dpapiUnprotect(std::string_view blob) {
    DATA_BLOB in{static_cast<DWORD>(blob.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
        return std::nullopt;
    std::string text(reinterpret_cast<char*>(out.pbData), out.cbData);
    // The buffer holds the plaintext, so it is wiped before it goes back to the heap.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return text;
}
#endif

// The Base64 text of every record starts with that of the magic and a version byte.
bool looksProtected(std::string_view text) {
    // Comparing encoded prefixes works because the header is six bytes, exactly two Base64 groups:
    // its 8 characters, "VkVYTE8B" for version 1, do not depend on what follows. rfind from
    // position 0 is a starts-with test.
    return text.rfind(base64Encode(header(kFileKeyVersion)), 0) == 0 ||
           text.rfind(base64Encode(header(kDpapiVersion)), 0) == 0;
}

// The decoded record and its version, or nothing when `text` is not protected text. A text that
// starts as a record does but does not decode is a damaged record: its version with no payload.
std::optional<std::pair<char, std::string>> parseRecord(std::string_view text) {
    std::string record;
    try {
        record = base64Decode(text);
    } catch (const DecodeError&) {
        // Version 0 matches neither real version, so both unprotect overloads answer Unreadable
        // and do not pass a damaged record off as plain text.
        if (looksProtected(text))
            return std::make_pair(char(0), std::string());
        return std::nullopt;
    }
    // A plain value may happen to be valid Base64, so the magic decides. Using <= demands one byte
    // more, which makes reading the version in range.
    if (record.size() <= kMagic.size() || record.compare(0, kMagic.size(), kMagic) != 0)
        return std::nullopt;
    const char version = record[kMagic.size()];
    // An unknown version counts as unprotected text, so the caller gets its input back as
    // NotProtected.
    if (version != kFileKeyVersion && version != kDpapiVersion)
        return std::nullopt;
    return std::make_pair(version, std::move(record));
}

#ifdef _WIN32
bool keyFileOverridden() {
    return !platform::environment("VEXLO_PROTECT_KEY_FILE").empty();
}
#endif

}  // namespace

fs::path protectionKeyFile() {
    // An empty variable counts as unset.
    if (std::string v = platform::environment("VEXLO_PROTECT_KEY_FILE"); !v.empty())
        return fs::path(v);
    return platform::userConfigFolder() / "Vexlo" / "protection.key";
}

std::vector<fs::path> removeKeyLeftovers(const fs::path& keyFile) {
    std::vector<fs::path> removed;
    const std::string prefix = keyFile.filename().string() + kNewKeyMark;
    // A bare file name means the current folder, as an empty path cannot be iterated.
    const fs::path folder = keyFile.has_parent_path() ? keyFile.parent_path() : fs::path(".");
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    // The error_code forms keep this from throwing on a missing or unreadable folder: the loop
    // ends and what was removed so far is returned.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string tail = name.size() > prefix.size() && name.rfind(prefix, 0) == 0
                                     ? name.substr(prefix.size())
                                     : std::string();
        // Only the exact shape createKey produces qualifies, so the key file itself and anything
        // else beside it stay.
        if (tail.size() != kNewKeyDigits ||
            tail.find_first_not_of("0123456789abcdef") != std::string::npos)
            continue;
        std::error_code fileError;
        if (!it->is_regular_file(fileError))
            continue;
        const auto written = fs::last_write_time(it->path(), fileError);
        // A file dated in the future gives a negative age and is kept as well.
        if (fileError || now - written < std::chrono::minutes(1))
            continue;
        // False without an error means another process removed it first, so it is not listed.
        if (fs::remove(it->path(), fileError))
            removed.push_back(it->path());
    }
    return removed;
}

std::string protect(std::string_view text, const fs::path& keyFile) {
    return protectWithFile(text, keyFile);
}

UnprotectResult unprotect(std::string_view text, const fs::path& keyFile) {
    auto record = parseRecord(text);
    if (!record)
        return {UnprotectStatus::NotProtected, std::string(text)};
    // Covers DPAPI records and the damaged-record version 0, neither of which a key file can open.
    if (record->first != kFileKeyVersion)
        return {UnprotectStatus::Unreadable, std::string(text)};
    return unprotectWithFile(text, record->second, keyFile);
}

std::string protect(std::string_view text) {
#ifdef _WIN32
    // Setting the variable switches Windows from DPAPI to the key file for new records.
    if (!keyFileOverridden())
        return base64Encode(header(kDpapiVersion) + dpapiProtect(text));
#endif
    return protectWithFile(text, protectionKeyFile());
}

UnprotectResult unprotect(std::string_view text) {
    auto record = parseRecord(text);
    if (!record)
        return {UnprotectStatus::NotProtected, std::string(text)};
    // The record's version decides, not the current setting, so a file-key record goes to the key
    // file on Windows even when new ones would use DPAPI.
    if (record->first == kFileKeyVersion)
        return unprotectWithFile(text, record->second, protectionKeyFile());
#ifdef _WIN32
    if (record->first != kDpapiVersion)
        return {UnprotectStatus::Unreadable, std::string(text)};
    auto plain = dpapiUnprotect(std::string_view(record->second).substr(kMagic.size() + 1));
    if (plain)
        return {UnprotectStatus::Unprotected, std::move(*plain)};
#endif
    // Reached by a blob that DPAPI refused and, on other platforms, by every DPAPI or damaged
    // record.
    return {UnprotectStatus::Unreadable, std::string(text)};
}

}  // namespace vexlo::crypto
