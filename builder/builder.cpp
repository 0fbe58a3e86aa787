/*
 * Turns a validated project into a setup file in a fixed order: refuse bad input, measure each
 * source, check the stub, compress the files on worker threads, lay them out, build and compress
 * the runtime document, write everything to a temporary file, read it back, then rename it onto
 * the output. RunJob runs once per file and fills in that file's CJob. All jobs share a CTempFiles
 * registry and a CProgress counter, which is why both lock a mutex. Offsets come from the
 * compressed lengths, so the layout and the document can only be built after every job has
 * finished.
 */
#include "builder/builder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "builder/standard_constants.h"
#include "builder/standard_languages.h"
#include "runtime_data/container.h"
#include "runtime_data/file_access.h"
#include "runtime_data/runtime_data.h"
#include "runtime_data/xml_document.h"

namespace fs = std::filesystem;

namespace {

// An `auto` file is stored unless its LZMA form is at least 5% smaller.
bool WorthCompressing(uint64_t sourceSize, uint64_t streamSize) { return streamSize * 100 <= sourceSize * 95; }

// Used for every value placed between double quotes in the runtime document, so quotes inside a
// value cannot end the attribute early.
std::string Attr(const std::string& value) { return CXMLDocument::EscapeText(value, CXMLDocument::kEscapeQuotes); }

// Temporary files that are removed unless released.
class CTempFiles {
public:
    // Removes every path still registered when the build returns, whether it succeeded or failed.
    // The error_code overload means a path that was never created (an encode that failed early) is
    // skipped without throwing.
    ~CTempFiles() {
        for (const std::string& path : m_paths) {
            std::error_code ec;
            fs::remove(path, ec);
        }
    }
    // Called from worker threads at the same time as other calls, hence the lock. It returns the
    // path so the caller can register and use a name in one expression.
    std::string Add(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_paths.push_back(path);
        return path;
    }
    // Used once the output has been renamed, so the destructor does not try to remove a path that
    // now belongs to nothing. Every entry equal to the path is dropped.
    void Release(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_paths.erase(std::remove(m_paths.begin(), m_paths.end(), path), m_paths.end());
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_paths;
};

// Progress over all files being compressed, shown on the terminal.
class CProgress {
public:
    // When disabled, Add does nothing, so m_printed stays false and Finish prints nothing.
    CProgress(bool enabled, uint64_t total) : m_enabled(enabled), m_total(total) {}
    ~CProgress() { Finish(); }

    // fetch_add returns the old count, so adding the bytes back gives the total including this
    // call. For example, with 10 MiB in total and 3 MiB done, it shows 30%. A zero total shows
    // 100%. m_shown starts at 1000, which no real percent equals, so the first call always prints.
    // Later calls print only when the percent changes, and the lock keeps threads from mixing
    // their output.
    void Add(uint64_t bytes) {
        if (!m_enabled) return;
        const uint64_t done = m_done.fetch_add(bytes) + bytes;
        const unsigned percent = m_total ? static_cast<unsigned>(std::min<uint64_t>(100, done * 100 / m_total)) : 100;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (percent == m_shown) return;
        m_shown = percent;
        std::fprintf(stderr, "\rkzbuild: compressing %3u%% (%.1f of %.1f MiB)", percent, done / 1048576.0,
                     m_total / 1048576.0);
        std::fflush(stderr);
        m_printed = true;
    }
    // Ends the progress line with a newline if one was printed. Calling it again prints nothing,
    // so the explicit call and the destructor can both run.
    void Finish() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_printed) std::fprintf(stderr, "\n");
        m_printed = false;
    }

private:
    bool m_enabled;
    uint64_t m_total;
    std::atomic<uint64_t> m_done{0};
    std::mutex m_mutex;
    unsigned m_shown = 1000;
    bool m_printed = false;
};

// One job per project file at the same index. Only the worker that took that index writes to it;
// the main thread reads it after the join.
struct CJob {
    const CBuildFile* file = nullptr;
    uint64_t sourceSize = 0;
    bool compressed = false;
    std::string streamPath;  // temporary file with the stream when compressed
    uint64_t streamSize = 0;
    std::string error;
};

// lastIn is the count of input bytes already passed to the progress counter, so each callback adds
// only the new increment.
struct CEncodeContext {
    CProgress* progress;
    uint64_t lastIn = 0;
    uint64_t giveUpAbove = UINT64_MAX;  // stop once the output passes this
};

// Returning false asks the encoder to stop; this happens once the output has grown past
// giveUpAbove.
bool EncodeProgress(uint64_t inDone, uint64_t outDone, void* context) {
    CEncodeContext* ctx = static_cast<CEncodeContext*>(context);
    if (inDone > ctx->lastIn) {
        ctx->progress->Add(inDone - ctx->lastIn);
        ctx->lastIn = inDone;
    }
    return outDone <= ctx->giveUpAbove;
}

// Leaves job.compressed false (the file is stored) when compression is off, the source is empty,
// the encoder stopped early, or an `auto` stream is not small enough. Failures leave a message in
// job.error instead of throwing.
void RunJob(CJob& job, const CBuildProject& project, const std::string& tempPath, CTempFiles& temps,
            CProgress& progress) {
    const CBuildFile& file = *job.file;
    // An empty file is always stored: an empty stream cannot be read into memory.
    if (file.compression == KZCompression::No || job.sourceSize == 0) {
        progress.Add(job.sourceSize);
        return;
    }
    CLzmaEncodeOptions options;
    options.maxDictionarySize = project.maxDictionarySize;
    CEncodeContext ctx{&progress};
    // The output can only grow: once it passes 95% of the input an `auto`
    // file will be stored whatever comes, so the rest need not be encoded.
    if (file.compression == KZCompression::Auto) ctx.giveUpAbove = job.sourceSize / 100 * 95 + (job.sourceSize % 100) * 95 / 100;
    // Registered before encoding, so a partial or unused stream file is removed whatever the
    // result.
    temps.Add(tempPath);
    uint64_t streamSize = 0;
    const LzmaEncodeResult result =
        LzmaEncodeFile(file.source, job.sourceSize, tempPath, options, &EncodeProgress, &ctx, streamSize);
    switch (result) {
    case LzmaEncodeResult::Ok:
        break;
    case LzmaEncodeResult::Stopped:
        // Counts the input the encoder never reached, so the progress total still comes out exact.
        // std::min keeps the subtraction from going below zero.
        progress.Add(job.sourceSize - std::min(ctx.lastIn, job.sourceSize));
        return;  // stored
    case LzmaEncodeResult::InputError:
        job.error = "cannot read source file '" + file.source + "' of archive file '" + file.id +
                    "' (it changed or became unreadable while it was compressed)";
        return;
    case LzmaEncodeResult::OutputError:
        job.error = "cannot write temporary file '" + tempPath + "'";
        return;
    case LzmaEncodeResult::EncoderError:
        job.error = "not enough memory to compress archive file '" + file.id + "'";
        return;
    }
    progress.Add(job.sourceSize - std::min(ctx.lastIn, job.sourceSize));
    // `Yes` keeps the stream even when it is larger than the source; only `auto` is tested against
    // the 5% rule.
    if (file.compression == KZCompression::Yes || WorthCompressing(job.sourceSize, streamSize)) {
        job.compressed = true;
        job.streamPath = tempPath;
        job.streamSize = streamSize;
    }
}

// Copies exactly `size` bytes in 1 MiB chunks. A short read means the file shrank after it was
// measured, and that fails the build. Bytes beyond `size` are never read. `what` names the source
// in the error messages.
bool CopyFileBytes(const std::string& path, uint64_t size, CKZOutputFile& out, std::string& error,
                   const std::string& what) {
    CKZInputFile in;
    if (!in.Open(path, KZShareMode::DenyWrite)) {
        error = "cannot read " + what;
        return false;
    }
    std::vector<char> buffer(1 << 20);
    uint64_t left = size;
    while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), left));
        const size_t got = in.Read(buffer.data(), want);
        if (got != want) {
            error = "cannot read " + what + " (it got shorter while the setup was built)";
            return false;
        }
        if (!out.Write(buffer.data(), got)) {
            error = "cannot write the output";
            return false;
        }
        left -= got;
    }
    return true;
}

// Little-endian, lowest byte first. For example, 0x0102 is written as 02 01 followed by six zero
// bytes.
void PutU64(uint8_t* out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Accepts a letter or underscore first, then letters, digits or underscores, and rejects the
// listed reserved words. For example, "_x1" passes, while "1x" and "end" do not.
bool IsScriptName(const std::string& name) {
    static const char* const kKeywords[] = {"and",   "break", "do",   "else", "elseif", "end",    "false",
                                            "for",   "function", "if", "in",  "local",  "nil",    "not",
                                            "or",    "repeat", "return", "then", "true", "until", "while"};
    if (name.empty()) return false;
    for (const char* keyword : kKeywords)
        if (name == keyword) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!alpha && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

}  // namespace

// Keeps the standard order. A project constant with an existing name overwrites that entry's value
// in place. If the project repeats a name, the later value overwrites the earlier one instead of
// adding a second entry.
std::vector<CBuildConstant> MergeConstants(const CBuildProject& project) {
    std::vector<CBuildConstant> merged;
    if (project.standardConstants) {
        size_t count = 0;
        const CStandardConstant* standard = StandardConstants(count);
        for (size_t i = 0; i < count; ++i) merged.push_back({standard[i].variable, standard[i].value});
    }
    for (const CBuildConstant& constant : project.constants) {
        auto same = std::find_if(merged.begin(), merged.end(),
                                 [&](const CBuildConstant& c) { return c.variable == constant.variable; });
        if (same != merged.end())
            same->value = constant.value;
        else
            merged.push_back(constant);
    }
    return merged;
}

// Each element is on its own CRLF-ended line. Constants and LanguageModules are left out when
// empty. Module markup is inserted as given, without escaping, so it must already be well-formed
// elements. sourceSize is not written.
std::string BuildRuntimeDocument(const std::string& mainScript, const std::vector<CBuiltFile>& files,
                                 const std::vector<CBuildConstant>& constants,
                                 const std::vector<std::string>& languageModules) {
    std::string doc;
    doc += "<KZBootstrapperRTData MainScript=\"" + Attr(mainScript) + "\">\r\n";
    doc += "  <ArchiveFiles>\r\n";
    for (const CBuiltFile& f : files) {
        doc += "    <File Id=\"" + Attr(f.id) + "\" Comp=\"" + (f.compressed ? "1" : "0") + "\" Offset=\"" +
               std::to_string(f.offset) + "\" Length=\"" + std::to_string(f.length) + "\"/>\r\n";
    }
    doc += "  </ArchiveFiles>\r\n";
    if (!constants.empty()) {
        doc += "  <Constants>\r\n";
        for (const CBuildConstant& c : constants)
            doc += "    <Constant Variable=\"" + Attr(c.variable) + "\" Value=\"" + Attr(c.value) + "\"/>\r\n";
        doc += "  </Constants>\r\n";
    }
    if (!languageModules.empty()) {
        doc += "  <LanguageModules>\r\n";
        for (const std::string& module : languageModules) doc += module + "\r\n";
        doc += "  </LanguageModules>\r\n";
    }
    doc += "</KZBootstrapperRTData>\r\n";
    return doc;
}

// Reads the 64-byte DOS header. The signature bytes stay zero when the read is short, the file
// does not start with "MZ", or the seek fails, so each of those cases is rejected by the
// comparison below.
bool CheckStub(const std::string& stubPath, uint64_t& stubSize, std::string& error) {
    CKZInputFile in;
    if (!in.Open(stubPath, KZShareMode::DenyWrite)) {
        error = "cannot read runtime stub '" + stubPath + "'";
        return false;
    }
    stubSize = in.Size();
    uint8_t head[64];
    const size_t got = in.Read(head, sizeof(head));
    uint32_t peOffset = 0;
    uint8_t signature[4] = {0, 0, 0, 0};
    if (got == sizeof(head) && head[0] == 'M' && head[1] == 'Z') {
        // The little-endian 32-bit offset of the PE header, stored at 0x3C in the DOS header.
        peOffset = uint32_t(head[0x3C]) | uint32_t(head[0x3D]) << 8 | uint32_t(head[0x3E]) << 16 |
                   uint32_t(head[0x3F]) << 24;
        if (in.Seek(peOffset)) in.Read(signature, sizeof(signature));
    }
    if (std::memcmp(signature, "PE\0\0", 4) != 0) {
        error = "runtime stub '" + stubPath + "' is not a Windows executable (no PE header)";
        return false;
    }
    const uint64_t windowEnd = kDataMarkerWindowStart + kDataMarkerWindowSize;
    // The whole marker has to end inside the window. The stub may start it as late as windowEnd
    // minus the marker size, but no later.
    if (stubSize + kDataMarkerSize > windowEnd) {
        error = "runtime stub '" + stubPath + "' is " + std::to_string(stubSize) +
                " bytes: too large for the data marker to lie inside the runtime's search window (bytes " +
                std::to_string(kDataMarkerWindowStart) + " to " + std::to_string(windowEnd) +
                "); the stub may be at most " + std::to_string(windowEnd - kDataMarkerSize) + " bytes";
        return false;
    }
    // Only the part of the stub already inside the window could hold a marker. A smaller stub is
    // followed by zero padding there, so there is nothing to scan.
    if (stubSize > kDataMarkerWindowStart) {
        std::vector<uint8_t> tail(static_cast<size_t>(stubSize - kDataMarkerWindowStart));
        size_t position = 0;
        if (in.Seek(kDataMarkerWindowStart) && in.Read(tail.data(), tail.size()) == tail.size() &&
            FindDataMarkerInBuffer(tail.data(), tail.size(), position)) {
            error = "runtime stub '" + stubPath + "' already carries a data marker at byte " +
                    std::to_string(kDataMarkerWindowStart + position) +
                    " (is it a built setup rather than the runtime?)";
            return false;
        }
    }
    return true;
}

bool BuildSetup(const CBuildProject& project, const CBuildOptions& options, CBuildReport& report,
                std::string& error) {
    // Cleared first, so the fields never carry data over from an earlier call.
    report = CBuildReport();

    // Refusals first: nothing is written before the inputs are known good.
    if (project.files.empty()) {
        error = "the project names no archive files";
        return false;
    }
    for (size_t i = 0; i < project.files.size(); ++i) {
        if (project.files[i].id.empty()) {
            error = "archive file " + std::to_string(i + 1) + " (source '" + project.files[i].source + "') has no Id";
            return false;
        }
        // The pairwise check reports the earliest file with the same Id. Comparison is exact, so
        // Ids differing only in case count as different.
        for (size_t j = 0; j < i; ++j)
            if (project.files[j].id == project.files[i].id) {
                error = "duplicate archive file Id '" + project.files[i].id + "' (sources '" +
                        project.files[j].source + "' and '" + project.files[i].source + "')";
                return false;
            }
    }
    if (project.mainScript.empty()) {
        error = "the project names no main script";
        return false;
    }
    if (std::none_of(project.files.begin(), project.files.end(),
                     [&](const CBuildFile& f) { return f.id == project.mainScript; })) {
        error = "main script '" + project.mainScript + "' is not among the archive files (Ids are case-sensitive)";
        return false;
    }
    const std::vector<CBuildConstant> constants = MergeConstants(project);
    // Runs after merging, so the standard constants are checked too.
    for (const CBuildConstant& c : constants)
        if (!IsScriptName(c.variable)) {
            error = "constant '" + c.variable + "' is not a valid script name";
            return false;
        }

    std::vector<CJob> jobs(project.files.size());
    uint64_t totalInput = 0;
    for (size_t i = 0; i < project.files.size(); ++i) {
        CJob& job = jobs[i];
        job.file = &project.files[i];
        std::error_code ec;
        if (fs::is_directory(job.file->source, ec)) {
            error = "source '" + job.file->source + "' of archive file '" + job.file->id + "' is a folder";
            return false;
        }
        if (!fs::exists(job.file->source, ec)) {
            error = "source file '" + job.file->source + "' of archive file '" + job.file->id + "' does not exist";
            return false;
        }
        CKZInputFile in;
        // The size is measured here once. If the file later changes, the encoder or CopyFileBytes
        // catches it rather than this check.
        if (!in.Open(job.file->source, KZShareMode::DenyWrite) || (job.sourceSize = in.Size()) == UINT64_MAX) {
            error = "cannot read source file '" + job.file->source + "' of archive file '" + job.file->id + "'";
            return false;
        }
        totalInput += job.sourceSize;
    }

    uint64_t stubSize = 0;
    // Checked before any temporary file is made, so a bad stub leaves nothing behind.
    if (!CheckStub(project.stubPath, stubSize, error)) return false;

    // Compress the files, independent ones in parallel.
    const std::string output = project.outputPath;
    // Temporary names carry a random part so that two builds of the same
    // output never share them; nothing of it reaches the output.
    const std::string tempBase = output + ".kzbuild-tmp" + std::to_string(std::random_device()() % 1000000);
    CTempFiles temps;
    {
        // Progress is shown only when the total input is at least 4 MiB.
        CProgress progress(options.progress && totalInput >= (4u << 20), totalInput);
        // The project is known to have files at this point, so the worker count ends up between 1
        // and the number of jobs.
        unsigned workers = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
        // Each encoder holds its match finder (about ten times the dictionary).
        if (sizeof(void*) == 4) workers = std::min(workers, 2u);
        workers = static_cast<unsigned>(std::min<size_t>(workers, jobs.size()));
        std::atomic<size_t> next{0};
        auto worker = [&]() {
            // Each thread claims the next unclaimed index atomically, so every job runs exactly
            // once. Job i writes its stream to tempBase.i.
            for (size_t i; (i = next.fetch_add(1)) < jobs.size();)
                RunJob(jobs[i], project, tempBase + "." + std::to_string(i), temps, progress);
        };
        std::vector<std::thread> threads;
        // The calling thread is itself a worker, so only workers-1 extra threads are started.
        // Closing the block runs Finish before any error is returned.
        for (unsigned t = 1; t < workers; ++t) threads.emplace_back(worker);
        worker();
        for (std::thread& t : threads) t.join();
    }
    // When several jobs failed, the first one in project order is reported.
    for (const CJob& job : jobs)
        if (!job.error.empty()) {
            error = job.error;
            return false;
        }

    // Lay the files end to end and describe them.
    uint64_t offset = 0;
    // Offsets are a running sum in project order, the same order the writing loop uses. For
    // example, lengths 100 and 50 give offsets 0 and 100.
    for (const CJob& job : jobs) {
        CBuiltFile built;
        built.id = job.file->id;
        built.compressed = job.compressed;
        built.offset = offset;
        built.length = job.compressed ? job.streamSize : job.sourceSize;
        built.sourceSize = job.sourceSize;
        offset += built.length;
        report.files.push_back(built);
    }
    std::vector<std::string> modules;
    if (project.standardLanguages) modules = StandardLanguageModules();
    modules.insert(modules.end(), project.languageModules.begin(), project.languageModules.end());
    // Built only now, because it needs each file's final length and offset.
    const std::string document = BuildRuntimeDocument(project.mainScript, report.files, constants, modules);
    std::vector<uint8_t> documentStream;
    CLzmaEncodeOptions docOptions;
    docOptions.maxDictionarySize = project.maxDictionarySize;
    if (!LzmaEncodeBuffer(reinterpret_cast<const uint8_t*>(document.data()), document.size(), docOptions,
                          documentStream)) {
        error = "not enough memory to compress the runtime data document";
        return false;
    }

    // Write stub, padding, marker, length, document, archive area.
    const std::string tempOutput = temps.Add(tempBase);
    {
        CKZOutputFile out;
        if (!out.Create(tempOutput)) {
            error = "cannot create '" + tempOutput + "'";
            return false;
        }
        if (!CopyFileBytes(project.stubPath, stubSize, out, error, "runtime stub '" + project.stubPath + "'"))
            return false;
        uint64_t position = stubSize;
        // A stub shorter than the window start is padded with zeros, so the marker begins exactly
        // there. A longer stub has the marker placed directly after it.
        if (position < kDataMarkerWindowStart) {
            const std::vector<char> zeros(static_cast<size_t>(kDataMarkerWindowStart - position), 0);
            if (!out.Write(zeros.data(), zeros.size())) {
                error = "cannot write '" + tempOutput + "'";
                return false;
            }
            position = kDataMarkerWindowStart;
        }
        report.markerOffset = position;
        uint8_t header[kDataHeaderSize];
        BuildDataMarker(header);
        // The header is the marker followed by the compressed document's length as 8 little-endian
        // bytes.
        PutU64(header + kDataMarkerSize, documentStream.size());
        if (!out.Write(header, sizeof(header)) || !out.Write(documentStream.data(), documentStream.size())) {
            error = "cannot write '" + tempOutput + "'";
            return false;
        }
        // The archive area must follow job order, or the offsets in the document would point at
        // the wrong bytes.
        for (size_t i = 0; i < jobs.size(); ++i) {
            const CJob& job = jobs[i];
            const bool ok = job.compressed
                                ? CopyFileBytes(job.streamPath, job.streamSize, out, error,
                                                "temporary file '" + job.streamPath + "'")
                                : CopyFileBytes(job.file->source, job.sourceSize, out, error,
                                                "source file '" + job.file->source + "' of archive file '" +
                                                    job.file->id + "'");
            if (!ok) return false;
        }
        if (!out.Close()) {
            error = "cannot write '" + tempOutput + "'";
            return false;
        }
    }
    report.documentStreamLength = documentStream.size();
    report.constants = constants.size();
    report.languageModules = modules.size();
    // Equals the bytes written: stub and padding, then the header, the document stream, and every
    // file's length.
    report.outputSize = report.markerOffset + kDataHeaderSize + documentStream.size() + offset;

    // Read the result back the way the runtime will before it replaces anything.
    {
        // Loads the file through the runtime's own loader, then checks the marker position, the
        // presence of the main script and the file count.
        CRuntimeDataImage image;
        if (const char* fatal = LoadRuntimeDataImage(tempOutput, nullptr, image)) {
            error = std::string("the written setup does not load: ") + fatal;
            return false;
        }
        if (image.markerOffset != report.markerOffset || !image.data.FindArchiveFile(project.mainScript) ||
            image.data.m_ArchiveFiles.GetCount() != report.files.size()) {
            error = "the written setup does not read back as built";
            return false;
        }
    }

    std::error_code ec;
    // The output is replaced only after the read-back passed. If the rename fails, the temporary
    // file is still registered and is removed.
    fs::rename(tempOutput, output, ec);
    if (ec) {
        error = "cannot rename '" + tempOutput + "' to '" + output + "': " + ec.message();
        return false;
    }
    // After a successful rename, the temporary name no longer exists, so it is dropped from
    // cleanup.
    temps.Release(tempOutput);
    return true;
}
