// What the commands print, in the three formats --format chooses: TSV (the
// tool's own layout: fields separated by a tab), CSV (RFC 4180 quoting) and
// JSON. A command fills a Table with Cells, each of which knows its text for
// TSV and CSV and its JSON value; TSV and CSV start with a header line of the
// column names unless --no-header is given. In JSON a run prints one object
// (JsonObject), on one line; monitor prints one object per interrupt.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command.h"

namespace kxtool {

enum class Format { tsv, csv, json };

struct OutputOptions {
    Format format = Format::tsv;
    bool header = true;
    bool chosen = false;  // --format was given
};

// Takes "--format tsv|csv|json" and "--no-header" out of `args`, wherever
// they stand after the command's name; the other words keep their order.
// 0, or the exit status of the usage error (an unknown format, either option
// twice, --no-header with json).
int take_output_options(const Command& self, Args& args, OutputOptions& options);

// The opening every report command (info, read, status, settings) shares:
// the output options taken out of `args`, then exactly one RESOURCE left in
// it. With unknown_options_named, an option after the resource is called an
// unknown option rather than an unexpected argument. 0, or the exit status
// of the usage error.
int take_report_arguments(const Command& self, Args& args, OutputOptions& output,
                          bool unknown_options_named = false);

// The usage and help lines that every command with these options shares.
#define KXTOOL_FORMAT_USAGE "[--format tsv|csv|json] [--no-header]"

// One field: its text in TSV and CSV, and its value as JSON text.
struct Cell {
    std::string text;
    std::string json;
};

Cell text_cell(std::string_view text);
Cell integer_cell(long long value);
// "0x" and `digits` upper-case hex digits; in JSON the number.
Cell hex_cell(unsigned value, int digits);
// Fixed-point with `decimals` digits after the point; in JSON the same
// digits, or null when the value is not finite.
Cell real_cell(double value, int decimals);
// 1 or 0; in JSON true or false.
Cell flag_cell(bool value);

// The field as CSV: quoted, with quotes doubled, when it holds a comma, a
// quote or a line break.
std::string csv_field(std::string_view text);
// The text as a JSON string, quotes included. Bytes that are not UTF-8 are
// taken as Latin-1 characters.
std::string json_string(std::string_view text);

// Rows of cells under named columns; the names are the JSON member names too.
class Table {
public:
    explicit Table(std::vector<std::string> columns) : columns_(std::move(columns)) {}

    void add(std::vector<Cell> row) { rows_.push_back(std::move(row)); }

    // The column names as a TSV or CSV line.
    std::string header_line(Format format) const;
    // One row as a TSV or CSV line.
    std::string line(Format format, const std::vector<Cell>& row) const;
    // One row as a JSON object {"column": value, ...}.
    std::string json_object(const std::vector<Cell>& row) const;
    // Every row, as a JSON array of such objects.
    std::string json_array() const;
    // The header line (when asked for) and every row, in TSV or CSV.
    std::string delimited(Format format, bool header) const;

private:
    std::vector<std::string> columns_;
    std::vector<std::vector<Cell>> rows_;
};

// A JSON object built member by member, in order.
class JsonObject {
public:
    // `json` is the member's value as JSON text (a Cell's json, an array).
    JsonObject& add(std::string_view name, std::string_view json);
    std::string text() const { return "{" + members_ + "}"; }

private:
    std::string members_;
};

// The run's output on stdout: the table in TSV or CSV, or the object on one
// line in JSON. False, said on stderr, when stdout does not take it.
bool print_output(const OutputOptions& options, const Table& table, const JsonObject& object);

// A run's output of named values: in TSV and CSV one line for each under the
// header line "NAME_COLUMN value", in JSON one object with the names as
// members. As print_output.
using NamedCell = std::pair<const char*, Cell>;
bool print_named_values(const OutputOptions& options, const char* name_column, std::span<const NamedCell> values);

}  // namespace kxtool
