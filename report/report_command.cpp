#include "report_command.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

#include "audio_length.h"
#include "calendar.h"
#include "messages.h"
#include "page.h"
#include "reader.h"
#include "schema.h"
#include "settings.h"

namespace report {

namespace {

using messages::Format;

constexpr const char *kDatabase = store::kDatabaseName;
constexpr const char *kUsage =
    N_("usage: schallwarte report [--from TIME] [--to TIME] [-o FILE] [--force]\n"
       "  TIME: YYYY-MM-DD or YYYY-MM-DDThh:mm[:ss], local time, or with Z or +hh:mm\n");

struct Arguments {
    std::optional<int64_t> from, to;
    std::string file;
    bool force = false; // an existing report may be replaced
};

// Fills a; false with a message on err.
bool ParseArguments(const std::vector<std::string> &args, Arguments &a, std::ostream &err) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &name = args[i];
        if (name == "-h" || name == "--help") {
            err << _(kUsage);
            return false;
        }
        if (name == "--force") {
            a.force = true;
            continue;
        }
        bool isTime = name == "--from" || name == "--to";
        if (!isTime && name != "-o") {
            err << Format(_("schallwarte report: unknown argument '%s'\n"), name.c_str())
                << _(kUsage);
            return false;
        }
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            err << Format(_("schallwarte report: %s needs a value\n"), name.c_str()) << _(kUsage);
            return false;
        }
        const std::string &value = args[++i];
        if (!isTime) {
            a.file = value;
            continue;
        }
        auto t = ParseTime(value, name == "--to");
        if (!t) {
            err << Format(_("schallwarte report: %s '%s' is no time (YYYY-MM-DD or "
                            "YYYY-MM-DDThh:mm)\n"),
                          name.c_str(), value.c_str());
            return false;
        }
        (name == "--from" ? a.from : a.to) = *t;
    }
    return true;
}

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Site SiteFrom(settings::Settings &s) {
    return {s.Text("report", "location"), s.Text("report", "instrument"),
            s.Text("report", "calibration")};
}

// The recordings (in the working directory) as seen from the report's folder.
std::string RecordingsPath(const std::filesystem::path &file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(fs::absolute(file, ec), ec).parent_path();
    fs::path relative = fs::current_path(ec).lexically_relative(folder);
    if (ec || relative.empty())
        return fs::current_path(ec).string(); // no way there by relative path
    return relative == "." ? "" : relative.string();
}

// What a report must never replace: a recording or a database.
const char *Precious(const std::string &file) {
    char head[16] = {};
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    const ssize_t n = fd < 0 ? 0 : read(fd, head, sizeof head);
    if (fd >= 0)
        close(fd);
    if (n >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0)
        return _("a recording");
    if (n == 16 && std::memcmp(head, "SQLite format 3", 16) == 0)
        return _("a database");
    const std::string name = std::filesystem::path(file).filename().string();
    if (name.rfind(kDatabase, 0) == 0)
        return _("a part of the database");
    return nullptr;
}

// Whether the report may stand at file: nothing there, or with --force a
// regular file that holds no recording and no database; else says why.
bool MayWrite(const std::string &file, bool force, std::ostream &err) {
    struct stat there {};
    if (lstat(file.c_str(), &there) != 0)
        return true; // nothing there, or the write says why
    if (!S_ISREG(there.st_mode)) {
        err << Format(_("schallwarte report: %s is no regular file and is not replaced\n"),
                      file.c_str());
        return false;
    }
    if (const char *what = Precious(file)) {
        // TRANSLATORS: the file, then "a recording", "a database" or "a part of the database"
        err << Format(_("schallwarte report: %s is %s and is not replaced\n"), file.c_str(), what);
        return false;
    }
    if (!force) {
        err << Format(_("schallwarte report: %s exists already; --force replaces it\n"),
                      file.c_str());
        return false;
    }
    return true;
}

// The temporary file being written, for the signal handler to remove.
char pendingTemporary[4096];

void RemovePendingAndExit(int signal) {
    if (pendingTemporary[0])
        unlink(pendingTemporary);
    std::signal(signal, SIG_DFL);
    raise(signal);
}

// A file of our own beside the report, made exclusively: a name that
// stands already (a symlink included) is never written through.
int MakeTemporary(const std::string &file, std::string &temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = file + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        if (temporary.size() >= sizeof pendingTemporary)
            break;
        std::memcpy(pendingTemporary, temporary.c_str(), temporary.size() + 1);
        const int fd =
            open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) {
            if (fd < 0)
                pendingTemporary[0] = '\0';
            return fd;
        }
    }
    pendingTemporary[0] = '\0';
    errno = EEXIST;
    return -1;
}

// Without --force the rename must not replace what came meanwhile.
bool Rename(const std::string &from, const std::string &to, bool replace) {
    if (replace)
        return std::rename(from.c_str(), to.c_str()) == 0;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (link(from.c_str(), to.c_str()) != 0) // a file system without it
        return false;
    unlink(from.c_str());
    return true;
}

bool WriteFile(const std::string &file, bool force, const Record &record,
               const PageOptions &options, std::ostream &err) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        std::signal(signal, RemovePendingAndExit);
    // Written beside and renamed, so a half-written report never stands in its place.
    std::string temporary;
    const int fd = MakeTemporary(file, temporary);
    if (fd < 0) {
        err << Format(_("schallwarte report: cannot write %s: %s\n"), file.c_str(),
                      std::strerror(errno));
        return false;
    }
    bool written;
    {
        __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::out | std::ios::binary);
        std::ostream out(&buffer);
        WritePage(out, record, options);
        out.flush();
        written = bool(out) && buffer.close() != nullptr;
    }
    const int error = errno;
    if (!written || !Rename(temporary, file, force)) {
        const int why = written ? errno : error;
        if (why != 0)
            err << Format(_("schallwarte report: cannot write %s: %s\n"), file.c_str(),
                          std::strerror(why));
        else
            err << Format(_("schallwarte report: cannot write %s\n"), file.c_str());
        unlink(temporary.c_str());
        pendingTemporary[0] = '\0';
        return false;
    }
    pendingTemporary[0] = '\0';
    return true;
}

} // namespace

AssessmentOptions AssessmentOptionsFrom(settings::Settings &file) {
    AssessmentOptions o;
    // The table has refused what these do not know.
    if (auto named = AreaNamed(file.Text("assessment", "area")))
        o.area = *named;
    std::string unknown;
    if (auto named = ModesNamed(file.Text("assessment", "mode"), unknown))
        o.modes = *named;
    o.venueCorrection = file.Number("assessment", "venue_correction");
    // K_T comes in two steps only, as prominent as the tone or information is.
    if (file.Text("assessment", "tone_surcharge") == "6")
        o.toneSurcharge = kToneSurchargeHigh;
    return o;
}

int ReportCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    Arguments a;
    if (!ParseArguments(args, a, err))
        return 2;
    Span period;
    period.to = a.to.value_or(NowMs());
    period.from = a.from.value_or(period.to - 24 * 3600 * 1000LL);
    if (period.from >= period.to) {
        err << Format(_("schallwarte report: the period does not end after its start (%s to "
                        "%s)\n"),
                      ShownDateClock(period.from).c_str(), ShownDateClock(period.to).c_str());
        return 2;
    }
    std::string file = a.file.empty() ? "Laermbericht-" + IsoDate(period.to - 1) + ".html" : a.file;

    if (!MayWrite(file, a.force, err))
        return 1;
    Record record;
    std::string error;
    if (!ReadRecord(kDatabase, period, record, error)) {
        err << Format(_("schallwarte report: %s (in the working directory %s)\n"), error.c_str(),
                      std::filesystem::current_path().string().c_str());
        return 1;
    }
    if (record.digest.rows == 0) {
        err << Format(_("schallwarte report: no readings from %s to %s in %s; no report "
                        "written\n"),
                      ShownDateClock(period.from).c_str(), ShownDateClock(period.to).c_str(),
                      kDatabase);
        return 1;
    }
    // The recordings lie in the working directory: what each file holds.
    for (Recording &r : record.recordings)
        if (const auto audio = store::AudioMs(r.file))
            r.audioMs = *audio;
    if (record.period.from != period.from || record.period.to != period.to)
        err << Format(_("schallwarte report: readings only from %s to %s; the report covers "
                        "that time\n"),
                      ShownDateClock(record.period.from).c_str(),
                      ShownDateClock(record.period.to).c_str());
    auto settingsFile = settings::Settings::Load(settings::DefaultPath(), err);
    PageOptions options{record.period, SiteFrom(settingsFile),
                        kDatabase,     RecordingsPath(file),
                        NowMs(),       AssessmentOptionsFrom(settingsFile)};
    if (!WriteFile(file, a.force, record, options, err))
        return 1;
    out << file << "\n";
    return 0;
}

} // namespace report
