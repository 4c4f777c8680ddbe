#include "visa_regex.h"

#include <cctype>

namespace kxsim {

// Thompson construction: every fragment has one entry state and a list of
// dangling exits patched to whatever follows. Matching runs the state sets
// in step, so nested repetitions cost linear time and cannot loop.
class RegexParser {
public:
    RegexParser(std::string_view expr, VisaRegex& re) : expr_(expr), re_(re) {}

    bool parse() {
        Frag f;
        if (!alternation(f) || pos_ != expr_.size()) return false;
        int m = add({});
        patch(f.exits, m);
        re_.start_ = f.start;
        return true;
    }

private:
    // Exits are encoded as state*2 (+1 for out2).
    struct Frag {
        int start = -1;
        std::vector<int> exits;
    };
    static constexpr size_t kMaxStates = 4096;

    std::string_view expr_;
    VisaRegex& re_;
    size_t pos_ = 0;
    int depth_ = 0;

    int add(VisaRegex::State s) {
        re_.states_.push_back(s);
        return static_cast<int>(re_.states_.size()) - 1;
    }
    void patch(const std::vector<int>& exits, int to) {
        for (int e : exits) (e % 2 ? re_.states_[e / 2].out2 : re_.states_[e / 2].out) = to;
    }
    bool at(char c) const { return pos_ < expr_.size() && expr_[pos_] == c; }

    bool alternation(Frag& out) {
        if (!sequence(out)) return false;
        while (at('|')) {
            ++pos_;
            Frag rhs;
            if (!sequence(rhs)) return false;
            VisaRegex::State s;
            s.kind = VisaRegex::State::split;
            s.out = out.start;
            s.out2 = rhs.start;
            int st = add(s);
            out.start = st;
            out.exits.insert(out.exits.end(), rhs.exits.begin(), rhs.exits.end());
        }
        return true;
    }

    // One or more repeated atoms; an empty sequence is malformed.
    bool sequence(Frag& out) {
        bool any = false;
        while (pos_ < expr_.size() && !at('|') && !at(')')) {
            Frag a;
            if (!atom(a)) return false;
            while (at('*') || at('+')) {
                bool star = expr_[pos_++] == '*';
                VisaRegex::State s;
                s.kind = VisaRegex::State::split;
                s.out = a.start;
                int st = add(s);
                patch(a.exits, st);
                a.exits = {st * 2 + 1};
                if (star) a.start = st;
            }
            if (re_.states_.size() > kMaxStates) return false;
            if (!any) {
                out = std::move(a);
                any = true;
            } else {
                patch(out.exits, a.start);
                out.exits = std::move(a.exits);
            }
        }
        return any;
    }

    static void add_char(std::bitset<256>& set, unsigned char c) {
        set.set(c);
        set.set(static_cast<unsigned char>(std::tolower(c)));
        set.set(static_cast<unsigned char>(std::toupper(c)));
    }

    bool atom(Frag& out) {
        VisaRegex::State s;
        s.kind = VisaRegex::State::set;
        char c = expr_[pos_++];
        switch (c) {
        case '*':
        case '+':
            return false;  // nothing to repeat
        case '(': {
            if (++depth_ > 64) return false;
            if (!alternation(out) || !at(')')) return false;
            ++pos_;
            --depth_;
            return true;
        }
        case '?':
            s.chars.set();
            break;
        case '[':
            if (!char_class(s.chars)) return false;
            break;
        case '\\':
            if (pos_ >= expr_.size()) return false;
            add_char(s.chars, static_cast<unsigned char>(expr_[pos_++]));
            break;
        default:
            add_char(s.chars, static_cast<unsigned char>(c));
        }
        out.start = add(s);
        out.exits = {out.start * 2};
        return true;
    }

    bool class_char(unsigned char& c) {
        if (pos_ >= expr_.size()) return false;
        if (expr_[pos_] == '\\') {
            if (++pos_ >= expr_.size()) return false;
        }
        c = static_cast<unsigned char>(expr_[pos_++]);
        return true;
    }

    bool char_class(std::bitset<256>& set) {
        bool negate = at('^');
        if (negate) ++pos_;
        std::bitset<256> members;
        bool any = false;
        while (!at(']')) {
            unsigned char lo = 0;
            if (!class_char(lo)) return false;  // unterminated list
            unsigned char hi = lo;
            if (at('-') && pos_ + 1 < expr_.size() && expr_[pos_ + 1] != ']') {
                ++pos_;
                if (!class_char(hi) || hi < lo) return false;
            }
            for (unsigned v = lo; v <= hi; ++v) add_char(members, static_cast<unsigned char>(v));
            any = true;
        }
        ++pos_;
        if (!any) return false;
        set = negate ? ~members : members;
        return true;
    }
};

std::optional<VisaRegex> VisaRegex::compile(std::string_view expr) {
    if (expr.empty() || expr.size() > 1024) return std::nullopt;
    VisaRegex re;
    RegexParser parser(expr, re);
    if (!parser.parse()) return std::nullopt;
    return re;
}

bool VisaRegex::matches(std::string_view text) const {
    const size_t n = states_.size();
    std::vector<char> in_current(n), in_next(n);
    std::vector<int> current, next, stack;

    auto add_closure = [&](int s, std::vector<int>& list, std::vector<char>& seen) {
        stack.push_back(s);
        while (!stack.empty()) {
            int t = stack.back();
            stack.pop_back();
            if (t < 0 || seen[static_cast<size_t>(t)]) continue;
            seen[static_cast<size_t>(t)] = 1;
            const State& st = states_[static_cast<size_t>(t)];
            if (st.kind == State::split) {
                stack.push_back(st.out2);
                stack.push_back(st.out);
            } else {
                list.push_back(t);
            }
        }
    };

    add_closure(start_, current, in_current);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        next.clear();
        std::fill(in_next.begin(), in_next.end(), 0);
        for (int s : current) {
            const State& st = states_[static_cast<size_t>(s)];
            if (st.kind == State::set && st.chars.test(c)) add_closure(st.out, next, in_next);
        }
        current.swap(next);
        in_current.swap(in_next);
        if (current.empty()) return false;
    }
    for (int s : current)
        if (states_[static_cast<size_t>(s)].kind == State::match) return true;
    return false;
}

}  // namespace kxsim
