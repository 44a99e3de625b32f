/*
 * Reads ZIP archives from memory through libzip and builds new ones in memory. A reader loads the
 * archive's bytes first and opens libzip over them; reading one member and extracting to a folder
 * both go through the same size-limited read. Extraction checks the member names before it writes.
 * Building runs the other way: members are added to an archive over a growing buffer, closing it
 * produces the bytes, and these are read back and may be handed to the atomic file writer.
 * Failures reported by libzip are thrown as ZipError.
 */
#include "format/Zip.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/AtomicFile.h"

namespace vexlo::format {

namespace {

// The text belongs to `error`, so it is copied out here; callers must do this before
// zip_error_fini.
std::string libzipMessage(zip_error_t* error) {
    return zip_error_strerror(error);
}

// Discards instead of closing: an archive abandoned by an exception is dropped without being
// written out.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
// Drops one reference only; the source goes away when the last holder has let go.
struct SourceFreer {
    void operator()(zip_source_t* s) const { zip_source_free(s); }
};

// Going through char8_t makes the path read the name as UTF-8 on Windows too, where plain char
// text would be taken in the local code page.
std::filesystem::path fromUtf8(std::string_view text) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// Why a member name must not be extracted, or empty text when it is safe.
std::string refusalOf(std::string_view name) {
    // memberNames() gives "" for a name libzip cannot supply, so such members are refused here.
    // extract() also relies on this when it looks at the last character.
    if (name.empty())
        return "it has no name";
    if (name.front() == '/' || name.front() == '\\')
        return "it is an absolute path";
    if (name.find(':') != std::string_view::npos)
        return "it names a drive or a stream";
    // Compares whole pieces between separators of either kind: "a/..\b" is refused for its middle
    // piece, while "a..b" passes. After the last piece `start` becomes size + 1, which ends the
    // loop.
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        if (name.substr(start, end - start) == "..")
            return "it climbs out of the folder";
        start = end + 1;
    }
    return {};
}

}  // namespace

// Kept on the heap so that moving a ZipReader leaves `bytes` at the same address. `archive` is
// declared last and so destroyed first, while the bytes it reads still exist.
struct ZipReader::State {
    std::string label;
    std::string bytes;  // the source buffer refers to these; they never move
    std::unique_ptr<zip_t, ZipCloser> archive;
};

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here and not in the header, because destroying the unique_ptr needs the complete
// State.
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

ZipReader ZipReader::openFile(const std::filesystem::path& archive) {
    std::ifstream in(archive, std::ios::binary);
    if (!in) {
        throw ZipError("cannot read " + archive.string() + ": " +
                       std::error_code(errno, std::generic_category()).message());
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        throw ZipError("cannot read " + archive.string());
    return openBytes(std::move(bytes).str(), archive.string());
}

ZipReader ZipReader::openBytes(std::string bytes, std::string label) {
    // The bytes must be in their final place before the source is made, as libzip keeps the
    // pointer and does not copy. The 0 passed as its third argument leaves freeing them to the
    // string.
    auto state = std::make_unique<State>();
    state->label = std::move(label);
    state->bytes = std::move(bytes);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_buffer_create(state->bytes.data(), state->bytes.size(), 0, &error);
    if (!source) {
        const std::string text = libzipMessage(&error);
        zip_error_fini(&error);
        throw ZipError(state->label + ": " + text);
    }
    // On success the archive takes over the source; on failure it is still ours and has to be
    // freed.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        zip_source_free(source);
        const std::string text = libzipMessage(&error);
        zip_error_fini(&error);
        throw ZipError(state->label + " is not a readable ZIP archive: " + text);
    }
    zip_error_fini(&error);
    state->archive.reset(archive);
    return ZipReader(std::move(state));
}

// A name's position in the result is its libzip index, which extract() uses to read the member.
std::vector<std::string> ZipReader::memberNames() const {
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(state_->archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(state_->archive.get(), static_cast<zip_uint64_t>(i), 0);
        names.emplace_back(name ? name : "");
    }
    return names;
}

namespace {

std::string readIndex(zip_t* archive, zip_uint64_t index, const std::string& what) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) {
        throw ZipError(what + ": " + zip_strerror(archive));
    }
    // Turns away a declared size above the limit before memory is reserved for it. Exactly 2^30
    // bytes is still accepted.
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > ZipReader::maxMemberSize) {
        throw ZipError(what + " is too large (" + std::to_string(stat.size) + " bytes)");
    }
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, index, 0));
    if (!file)
        throw ZipError(what + ": " + zip_strerror(archive));
    std::string bytes;
    // A spare byte lets a text member be parsed in place (CsvTable::parseOwned).
    if (stat.valid & ZIP_STAT_SIZE)
        bytes.reserve(static_cast<std::size_t>(stat.size) + 1);
    char buffer[65536];
    while (true) {
        // Reading on until 0 matters: libzip compares the checksum at the end of the data and
        // reports a mismatch as a negative result.
        const zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
        if (got < 0)
            throw ZipError(what + ": " + zip_file_strerror(file.get()));
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // The sizes in the archive may lie; stop at the limit whatever they say.
        if (bytes.size() > ZipReader::maxMemberSize)
            throw ZipError(what + " is too large");
    }
    return bytes;
}

}  // namespace

// Compares names exactly, case included, and takes the first match when a name occurs twice.
std::string ZipReader::read(std::string_view name) const {
    zip_t* archive = state_->archive.get();
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* member = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (member && name == member) {
            return readIndex(archive, static_cast<zip_uint64_t>(i),
                             "member '" + std::string(name) + "' of " + state_->label);
        }
    }
    throw ZipError(state_->label + " has no member '" + std::string(name) + "'");
}

std::vector<std::filesystem::path> ZipReader::extractAll(
    const std::filesystem::path& folder) const {
    return extract(folder, nullptr, nullptr);
}

std::optional<std::string> ZipReader::extractAllBut(const std::filesystem::path& folder,
                                                    std::string_view kept) const {
    std::optional<std::string> bytes;
    // The list of written paths is dropped; only the kept member's bytes go back.
    extract(folder, &kept, &bytes);
    return bytes;
}

// Works in two passes, names first and files second, so a refused name stops it before the folder
// is made. `kept` and `keptBytes` must be both null or both set. A read or write failure in the
// second pass leaves the files already written in place.
std::vector<std::filesystem::path> ZipReader::extract(const std::filesystem::path& folder,
                                                      const std::string_view* kept,
                                                      std::optional<std::string>* keptBytes) const {
    const std::vector<std::string> names = memberNames();
    for (const auto& name : names) {
        const std::string why = refusalOf(name);
        if (!why.empty()) {
            throw ZipError("refused member '" + name + "' of " + state_->label + ": " + why);
        }
    }
    std::vector<std::filesystem::path> written;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        throw ZipError("cannot create " + folder.string() + ": " + ec.message());
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string relative = names[i];
        // "a\b.csv" lands in folder/a/b.csv on each platform. `kept` is compared with the
        // unconverted name below.
        for (char& c : relative) {
            if (c == '\\')
                c = '/';
        }
        const std::filesystem::path target = folder / fromUtf8(relative);
        // Folder entries are created but not listed in the result.
        if (relative.back() == '/') {
            std::filesystem::create_directories(target, ec);
            if (ec)
                throw ZipError("cannot create " + target.string() + ": " + ec.message());
            continue;
        }
        // An archive need not list its folders, so each file's parent is created as well.
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) {
            throw ZipError("cannot create " + target.parent_path().string() + ": " + ec.message());
        }
        std::string bytes =
            readIndex(state_->archive.get(), i, "member '" + names[i] + "' of " + state_->label);
        // Only the first match is held back; a later member of the same name is written like any
        // other.
        if (kept && names[i] == *kept && !*keptBytes) {
            *keptBytes = std::move(bytes);
            continue;
        }
        try {
            platform::writeFileAtomically(target, bytes);
        } catch (const std::exception& e) {
            throw ZipError(e.what());
        }
        written.push_back(target);
    }
    return written;
}

std::string zipToBytes(const std::vector<ZipMember>& members) {
    if (members.empty()) {
        // libzip writes nothing for an empty archive; the end record alone is a valid one.
        return std::string("PK\x05\x06", 4) + std::string(18, '\0');
    }
    zip_error_t error;
    zip_error_init(&error);
    // Declared before `archive`, so on an exception the archive is discarded while this reference
    // still holds the buffer.
    std::unique_ptr<zip_source_t, SourceFreer> sink(
        zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!sink)
        throw ZipError("cannot make a ZIP archive: " + libzipMessage(&error));
    std::unique_ptr<zip_t, ZipCloser> archive(
        zip_open_from_source(sink.get(), ZIP_TRUNCATE, &error));
    if (!archive) {
        const std::string text = libzipMessage(&error);
        zip_error_fini(&error);
        throw ZipError("cannot make a ZIP archive: " + text);
    }
    zip_error_fini(&error);
    // Taken before anything below can throw: from here the archive and `sink` each own one
    // reference, and each gives up its own.
    zip_source_keep(sink.get());  // the archive drops its reference at close; we read after
    // The sources point into `members` without copying, and the data is read and compressed only
    // in zip_close, so the members must stay unchanged until then.
    for (const auto& member : members) {
        zip_source_t* data =
            zip_source_buffer(archive.get(), member.bytes.data(), member.bytes.size(), 0);
        if (!data)
            throw ZipError("cannot add '" + member.name + "': " + zip_strerror(archive.get()));
        // A repeated name replaces the earlier entry, so the last bytes given win. The archive
        // owns `data` once this succeeds; on failure it is still ours to free.
        if (zip_file_add(archive.get(), member.name.c_str(), data,
                         ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(data);
            throw ZipError("cannot add '" + member.name + "': " + zip_strerror(archive.get()));
        }
    }
    // A failed close leaves the archive open, so its error text can still be read and ZipCloser
    // then discards it.
    if (zip_close(archive.get()) != 0) {
        throw ZipError(std::string("cannot make a ZIP archive: ") + zip_strerror(archive.get()));
    }
    archive.release();  // closed and freed by zip_close

    std::string bytes;
    if (zip_source_open(sink.get()) != 0) {
        throw ZipError("cannot read the ZIP archive made: " +
                       libzipMessage(zip_source_error(sink.get())));
    }
    char buffer[65536];
    // Declared outside the loop so that the end of the data (0) can be told from a failed read
    // (negative) afterwards.
    zip_int64_t got = 0;
    while ((got = zip_source_read(sink.get(), buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    zip_source_close(sink.get());
    if (got < 0) {
        throw ZipError("cannot read the ZIP archive made: " +
                       libzipMessage(zip_source_error(sink.get())));
    }
    return bytes;
}

void writeZipFile(const std::filesystem::path& archive, const std::vector<ZipMember>& members) {
    try {
        // The archive is built completely before the writer is called, so a failure to build it
        // does not touch the file.
        platform::writeFileAtomically(archive, zipToBytes(members));
    } catch (const ZipError&) {
        // ZipError is a std::exception too, so this handler has to come first to let it through
        // unchanged.
        throw;
    } catch (const std::exception& e) {
        throw ZipError(e.what());
    }
}

}  // namespace vexlo::format
