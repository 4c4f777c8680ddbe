// Reads recordings back for tests, independently of the writer: a plain CSV
// split and a token-level VCD reader that follows the declared scopes and
// buses.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "record.h"

namespace kxrecord::testing {

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator)) fields.push_back(field);
    if (!line.empty() && line.back() == separator) fields.emplace_back();
    return fields;
}

// The header row and the entries; `ok` is false on any malformed row.
struct CsvRecord {
    bool ok = true;
    std::vector<std::string> header;
    std::vector<Entry> entries;
};

inline CsvRecord read_csv(const std::string& text) {
    CsvRecord record;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line)) return {false, {}, {}};
    record.header = split(line, ',');
    while (std::getline(in, line)) {
        auto fields = split(line, ',');
        if (fields.size() != 6) return {false, record.header, record.entries};
        try {
            Entry entry;
            entry.number = std::stoull(fields[0]);
            entry.seconds = std::stod(fields[1]);
            entry.status_id = static_cast<std::uint16_t>(std::stoul(fields[2], nullptr, 16));
            entry.raw = static_cast<std::uint16_t>(std::stoul(fields[3], nullptr, 16));
            entry.conditioned = static_cast<std::uint16_t>(std::stoul(fields[4], nullptr, 16));
            entry.latched = static_cast<std::uint16_t>(std::stoul(fields[5], nullptr, 16));
            record.entries.push_back(entry);
        } catch (...) {
            return {false, record.header, record.entries};
        }
    }
    return record;
}

// A VCD record as a reader sees it: the one-bit wires as "scope.name" in
// declared order, the buses (bits declared `name [k]`, GTKWave's way) as
// "scope.name" with the identifier of each bit, the timescale, the comment,
// and one entry per time step. Registers come from the channel wires (and
// must agree with their buses), the number and Status/ID from the buses
// `interrupt` and `status_id`; `seconds` is the step plus the first
// interrupt's time that the comment gives. The writer closes a record with a
// last step that changes nothing: `end` is that step, and it is not an entry.
struct VcdRecord {
    bool ok = false;
    std::string timescale;
    std::string comment;
    double origin = 0.0;  // the first interrupt's time since the record began
    std::vector<std::string> wires;
    std::map<std::string, std::map<int, std::string>> buses;  // name -> bit -> id
    std::vector<std::uint64_t> steps;
    std::vector<Entry> entries;
    std::uint64_t end = 0;
};

inline VcdRecord read_vcd(const std::string& text) {
    VcdRecord record;
    std::istringstream in(text);
    std::vector<std::string> tokens;
    for (std::string token; in >> token;) tokens.push_back(token);
    std::map<std::string, std::pair<int, int>> wire_of;  // id -> (register, bit)
    std::string scope;
    size_t k = 0;
    auto until_end = [&](std::vector<std::string>& words) {
        for (++k; k < tokens.size() && tokens[k] != "$end"; ++k) words.push_back(tokens[k]);
        return k < tokens.size();
    };
    const std::map<std::string, std::pair<int, std::string>> registers = {
        {"raw", {0, "raw_ch"}}, {"conditioned", {1, "cond_ch"}}, {"latched", {2, "latch_ch"}}};
    bool definitions_ended = false;
    for (; k < tokens.size() && !definitions_ended; ++k) {
        std::vector<std::string> words;
        const std::string keyword = tokens[k];
        if (!until_end(words)) return record;
        if (keyword == "$timescale") {
            for (auto& w : words) record.timescale += w;
        } else if (keyword == "$comment") {
            for (auto& w : words) record.comment += (record.comment.empty() ? "" : " ") + w;
            const size_t taken = record.comment.find("taken ");
            if (taken != std::string::npos) record.origin = std::stod(record.comment.substr(taken + 6));
        } else if (keyword == "$scope") {
            if (words.size() != 2 || !scope.empty()) return record;
            scope = words[1];
        } else if (keyword == "$upscope") {
            scope.clear();
        } else if (keyword == "$var" && words.size() == 5 && words[0] == "tri" && words[1] == "1") {
            const std::string& index = words[4];
            if (index.size() < 3 || index.front() != '[' || index.back() != ']') return record;
            const std::string name = scope.empty() ? words[3] : scope + "." + words[3];
            record.buses[name][std::stoi(index.substr(1))] = words[2];
        } else if (keyword == "$var") {
            if (words.size() != 4 || words[0] != "wire" || words[1] != "1") return record;
            auto reg = registers.find(scope);
            if (reg == registers.end() || words[3].rfind(reg->second.second, 0) != 0) return record;
            int channel = std::stoi(words[3].substr(reg->second.second.size()));
            wire_of[words[2]] = {reg->second.first, channel - 1};
            record.wires.push_back(scope + "." + words[3]);
        } else if (keyword == "$enddefinitions") {
            definitions_ended = true;
        }
    }
    if (!definitions_ended) return record;
    // The register buses are the channel wires under another name.
    for (const auto& [name, reg] : registers) {
        auto bus = record.buses.find(name + "." + name);
        if (bus == record.buses.end()) continue;
        for (const auto& [bit, id] : bus->second) {
            auto wire = wire_of.find(id);
            if (wire == wire_of.end() || wire->second != std::make_pair(reg.first, bit)) return record;
        }
    }
    std::map<std::string, std::pair<std::uint64_t*, int>> counter_bits;  // id -> (value, bit)
    std::uint64_t number = 0, status_id = 0;
    for (const auto& [bit, id] : record.buses["interrupt"]) counter_bits[id] = {&number, bit};
    for (const auto& [bit, id] : record.buses["status_id"]) counter_bits[id] = {&status_id, bit};
    std::uint16_t regs[3] = {0, 0, 0};
    bool have_step = false;
    bool changed = false;
    auto flush = [&] {
        if (!have_step) return;
        Entry entry;
        entry.number = record.buses.count("interrupt") ? number : record.entries.size() + 1;
        entry.seconds = record.origin + static_cast<double>(record.steps.back()) / 1e6;
        entry.status_id = static_cast<std::uint16_t>(status_id);
        entry.raw = regs[0];
        entry.conditioned = regs[1];
        entry.latched = regs[2];
        record.entries.push_back(entry);
    };
    for (; k < tokens.size(); ++k) {
        const std::string& token = tokens[k];
        if (token == "$dumpvars" || token == "$end") continue;
        if (token[0] == '#') {
            flush();
            std::uint64_t step = std::stoull(token.substr(1));
            if (!record.steps.empty() && step <= record.steps.back()) return record;
            record.steps.push_back(step);
            have_step = true;
            changed = false;
        } else if ((token[0] == '0' || token[0] == '1') && token.size() > 1) {
            changed = true;
            if (!have_step) return record;
            const std::string id = token.substr(1);
            const bool one = token[0] == '1';
            if (auto wire = wire_of.find(id); wire != wire_of.end()) {
                auto [reg, bit] = wire->second;
                regs[reg] = static_cast<std::uint16_t>(one ? regs[reg] | 1u << bit : regs[reg] & ~(1u << bit));
            } else if (auto counter = counter_bits.find(id); counter != counter_bits.end()) {
                auto [value, bit] = counter->second;
                *value = one ? *value | std::uint64_t{1} << bit : *value & ~(std::uint64_t{1} << bit);
            } else {
                return record;
            }
        } else {
            return record;
        }
    }
    if (have_step) {  // the closing step
        if (changed) return record;
        record.end = record.steps.back();
        record.steps.pop_back();
    }
    record.ok = true;
    return record;
}

}  // namespace kxrecord::testing
