// Interrupt recordings: one writer for the file formats that the panel's
// timeline exports and that kxcmp monitor records.
//
// CSV: a header row, then one row per interrupt:
//   number,seconds,status_id,raw,conditioned,latched
//   1,0.012345,0x007B,0x0003,0x0003,0x0001
// VCD (IEEE 1364 Value Change Dump, timescale 1 us) as waveform viewers
// read it, with a GTKWave save file beside it on request: vcd.h.
// sigrok session (.sr), which sigrok-cli and PulseView open: srzip.h.
//
// Files are written to a temporary file beside the target and renamed over it
// only once complete, so a reader finds either the whole record or none. Only
// a regular file is replaced: a target that is a device, a FIFO, a socket or a
// directory is refused (when the record is opened, and again just before the
// rename); a symbolic link is replaced by the new file, its target untouched.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "timeline.h"

namespace kxrecord {

// One interrupt: when it was taken and the registers read after it. Bit k of
// a register is channel k + 1.
struct Entry {
    std::uint64_t number = 0;  // counts from 1
    double seconds = 0.0;      // since the recording began
    std::uint16_t status_id = 0;
    std::uint16_t raw = 0;
    std::uint16_t conditioned = 0;
    std::uint16_t latched = 0;
};

enum class Format { csv, vcd, sr };

// VCD when the path ends in ".vcd", a sigrok session for ".sr" (in any
// case), CSV otherwise.
Format format_for_path(const std::string& path);

// What a record carries beside its interrupts.
struct Options {
    // With a VCD, a GTKWave save file beside it (vcd::gtkw_path), written
    // and renamed into place with the VCD at commit.
    bool gtkw = false;
    // When the record began on the calendar clock (seconds since 1970; 0
    // unknown): the VCD's comment gives it with the first interrupt's time.
    double began_at = 0.0;
};

// A record written as it goes. Until commit() the target path is untouched;
// a Recorder destroyed or abandoned before commit removes its temporary file.
class Recorder {
public:
    Recorder() = default;
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Creates the temporary file beside `path` and writes the header. On
    // failure returns false with `error` set to a sentence naming the path
    // and the system's reason.
    bool open(const std::string& path, Format format, std::string& error, const Options& options = {});
    // Appends one entry. False once any write has failed (the first failure
    // is kept for commit to report); later entries are dropped.
    bool add(const Entry& entry);
    // Flushes and syncs the temporary file, then renames it over the path.
    // On any failure the temporary file is removed, the path is untouched and
    // `error` says why.
    bool commit(std::string& error);
    // Removes the temporary file; the path is untouched.
    void abandon();

    // When the record began on the calendar clock, if known only after open:
    // taken until the first entry (Options::began_at).
    void set_began_at(double calendar_seconds) { options_.began_at = calendar_seconds; }
    bool is_open() const { return file_ != nullptr; }
    std::uint64_t entries() const { return entries_; }
    // After a commit: what the reader of the record should be told (a
    // session sampled coarser than the record's resolution); "" for nothing.
    const std::string& warning() const { return warning_; }

private:
    void write(const std::string& text);
    int write_gtkw(std::string& temporary) const;

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string temporary_;
    Format format_ = Format::csv;
    int error_ = 0;  // errno of the first failed write
    std::uint64_t entries_ = 0;
    Options options_;
    Timeline timeline_;
    Entry last_;                   // the VCD's previous interrupt
    std::vector<Entry> session_;   // a session's interrupts, written at commit
    std::string warning_;
};

// The whole record at once, through a Recorder.
bool write_file(const std::string& path, Format format, std::span<const Entry> entries, std::string& error,
                const Options& options = {});

}  // namespace kxrecord
