#include "replay_file.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "chassis_config.h"

namespace kxsim {

namespace {

// Far beyond any session, and still exact to the microsecond as a double.
constexpr double kMaxSeconds = 1e9;

struct BadRecord {
    std::string message;
};

std::string_view next_line(std::string_view& text) {
    size_t cut = text.find('\n');
    std::string_view line = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

uint64_t parse_unsigned(std::string_view field, const char* what) {
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
    if (field.empty() || ec != std::errc() || end != field.data() + field.size())
        throw BadRecord{std::string("bad ") + what + " '" + std::string(field.substr(0, 40)) + "'"};
    return v;
}

// 0xHHHH, as the CSV writes a register.
uint16_t parse_word(std::string_view field, const char* what) {
    uint16_t v = 0;
    const bool prefixed = field.size() > 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X');
    const char* first = field.data() + (prefixed ? 2 : 0);
    auto [end, ec] = std::from_chars(first, field.data() + field.size(), v, 16);
    if (!prefixed || ec != std::errc() || end != field.data() + field.size())
        throw BadRecord{std::string("bad ") + what + " '" + std::string(field.substr(0, 40)) + "' (expected 0xHHHH)"};
    return v;
}

double parse_seconds(std::string_view field) {
    std::string s(field);
    char* end = nullptr;
    errno = 0;
    const double v = s.empty() ? 0 : std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v) || v < 0 || v > kMaxSeconds)
        throw BadRecord{"bad seconds '" + s.substr(0, 40) + "'"};
    return v;
}

// `written`: the time the record gave the step before. Interrupts taken in
// one microsecond, which the CSV prints alike, are played a microsecond
// apart, as the VCD places them, so that each is seen with its own
// registers.
void add_step(ReplaySteps& steps, ReplayStep step, double& written) {
    if (!steps.empty() && step.at < written)
        throw BadRecord{"the time goes back (earlier than the interrupt before it)"};
    if (steps.size() >= kMaxReplaySteps)
        throw BadRecord{"more than " + std::to_string(kMaxReplaySteps) + " interrupts"};
    written = step.at;
    if (!steps.empty() && step.at < steps.back().at + 0.5e-6) step.at = steps.back().at + 1e-6;
    steps.push_back(step);
}

void parse_csv(std::string_view text, ReplaySteps& steps, size_t& line_number) {
    line_number = 1;
    double written = 0;
    if (next_line(text) != "number,seconds,status_id,raw,conditioned,latched")
        throw BadRecord{"not a record: expected the header number,seconds,status_id,raw,conditioned,latched"};
    while (!text.empty()) {
        ++line_number;
        std::string_view line = next_line(text);
        if (line.empty()) continue;
        std::string_view fields[6];
        size_t n = 0;
        for (std::string_view rest = line;; ++n) {
            if (n == 6) throw BadRecord{"more than 6 fields"};
            size_t comma = rest.find(',');
            fields[n] = rest.substr(0, comma);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        if (n != 5) throw BadRecord{"expected 6 fields"};
        parse_unsigned(fields[0], "number");
        ReplayStep step{parse_seconds(fields[1]), parse_word(fields[3], "raw"), parse_word(fields[2], "status_id"),
                        parse_word(fields[4], "conditioned")};
        parse_word(fields[5], "latched");
        add_step(steps, step, written);
    }
}

// The VCD as this project writes it: one-bit signals only, named raw_chN,
// cond_chN, status_id [b] and interrupt [b] among others; every time step with a
// change is one interrupt, the last step without one closes the record.
void parse_vcd(std::string_view text, ReplaySteps& steps, size_t& line_number) {
    enum Target : uint8_t { other, raw, cond, status };
    struct Bit {
        Target target;
        uint8_t index;
    };
    std::unordered_map<std::string, Bit> bits;
    double origin = 0;  // the first interrupt's time since the record began
    bool definitions = true, in_dump = false, have_time = false, changed = false;
    uint64_t time = 0;
    double written = 0;
    uint16_t raw_value = 0, cond_value = 0, status_value = 0;
    auto flush = [&] {
        if (have_time && changed) add_step(steps, {origin + static_cast<double>(time) / 1e6, raw_value, status_value, cond_value}, written);
        changed = false;
    };
    line_number = 0;
    while (!text.empty()) {
        ++line_number;
        std::string_view line = next_line(text);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (line.empty()) continue;
        if (definitions) {
            if (line.rfind("$comment time 0 is interrupt ", 0) == 0) {
                size_t taken = line.find(", taken ");
                size_t unit = line.find(" s after");
                if (taken == std::string_view::npos || unit == std::string_view::npos || unit < taken + 7)
                    throw BadRecord{"bad comment on time 0"};
                origin = parse_seconds(line.substr(taken + 7, unit - taken - 7));
            } else if (line.rfind("$var ", 0) == 0) {
                // $var <type> 1 <id> <name> [<index>] $end
                std::string_view words[7];
                size_t n = 0;
                for (std::string_view rest = line; !rest.empty() && n < 7; ++n) {
                    size_t blank = rest.find(' ');
                    words[n] = rest.substr(0, blank);
                    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
                }
                if (n < 5 || words[2] != "1" || words[n - 1] != "$end")
                    throw BadRecord{"not a record: only one-bit signals are expected"};
                Bit bit{other, 0};
                const bool is_raw = words[4].rfind("raw_ch", 0) == 0, is_cond = words[4].rfind("cond_ch", 0) == 0;
                if ((is_raw || is_cond) && n == 6) {
                    uint64_t ch = parse_unsigned(words[4].substr(is_raw ? 6 : 7), "channel");
                    if (ch < 1 || ch > 16) throw BadRecord{"bad channel in '" + std::string(words[4]) + "'"};
                    bit = {is_raw ? raw : cond, static_cast<uint8_t>(ch - 1)};
                } else if (words[4] == "status_id" && n == 7) {
                    std::string_view index = words[5];
                    if (index.size() < 3 || index.front() != '[' || index.back() != ']')
                        throw BadRecord{"bad bit index"};
                    uint64_t b = parse_unsigned(index.substr(1, index.size() - 2), "bit index");
                    if (b > 15) throw BadRecord{"bad bit index"};
                    bit = {status, static_cast<uint8_t>(b)};
                }
                auto [it, fresh] = bits.emplace(std::string(words[3]), bit);
                if (!fresh && bit.target != other) {
                    if (it->second.target != other && (it->second.target != bit.target || it->second.index != bit.index))
                        throw BadRecord{"identifier '" + std::string(words[3]) + "' names two signals"};
                    it->second = bit;
                }
            } else if (line.rfind("$enddefinitions", 0) == 0) {
                definitions = false;
            }
            continue;
        }
        if (line == "$dumpvars") {
            in_dump = true;
            continue;
        }
        if (line == "$end" && in_dump) {
            in_dump = false;
            continue;
        }
        if (line[0] == '#') {
            const uint64_t t = parse_unsigned(line.substr(1), "time");
            if (have_time && t <= time) throw BadRecord{"the time goes back"};
            if (static_cast<double>(t) / 1e6 > kMaxSeconds) throw BadRecord{"time beyond the record's range"};
            flush();
            time = t;
            have_time = true;
            continue;
        }
        if ((line[0] != '0' && line[0] != '1') || !have_time)
            throw BadRecord{"not a record: unexpected '" + std::string(line.substr(0, 40)) + "'"};
        auto it = bits.find(std::string(line.substr(1)));
        if (it == bits.end()) throw BadRecord{"unknown identifier '" + std::string(line.substr(1, 40)) + "'"};
        const uint16_t mask = static_cast<uint16_t>(1u << it->second.index);
        const Target target = it->second.target;
        uint16_t* word = target == raw ? &raw_value : target == cond ? &cond_value : target == status ? &status_value : nullptr;
        if (word) *word = static_cast<uint16_t>(line[0] == '1' ? (*word | mask) : (*word & ~mask));
        changed = true;
    }
    if (definitions) throw BadRecord{"not a record: no $enddefinitions"};
    flush();
}

}  // namespace

bool parse_replay(std::string_view text, ReplaySteps& steps, std::string& error) {
    steps.clear();
    size_t line_number = 0;
    try {
        if (text.find('\0') != std::string_view::npos) throw BadRecord{"zero byte in the record"};
        if (!text.empty() && text[0] == '$')
            parse_vcd(text, steps, line_number);
        else
            parse_csv(text, steps, line_number);
        if (steps.empty()) {
            line_number = 0;
            throw BadRecord{"the record holds no interrupt"};
        }
    } catch (const BadRecord& bad) {
        error = (line_number ? "line " + std::to_string(line_number) + ": " : std::string()) + bad.message;
        steps.clear();
        return false;
    }
    return true;
}

ViStatus read_replay_file(const std::string& path, std::shared_ptr<const ReplaySteps>& steps, std::string& error) {
    std::string text;
    if (ViStatus st = read_text_file(path.c_str(), kMaxReplayFile, "record", text, error); st != VI_SUCCESS)
        return st;
    auto parsed = std::make_shared<ReplaySteps>();
    if (!parse_replay(text, *parsed, error)) return VI_ERROR_INV_PARAMETER;
    steps = std::move(parsed);
    return VI_SUCCESS;
}

}  // namespace kxsim
