#include "platform/ui/LinearSolver.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::ui::detail {

namespace {
constexpr double kEpsilon = 1e-8;
bool nearZero(double v) { return std::fabs(v) < kEpsilon; }
}  // namespace

double LinearSolver::Row::coefficient(Symbol s) const {
    auto it = std::lower_bound(cells.begin(), cells.end(), s, [](const auto& c, Symbol v) { return c.first < v; });
    return it != cells.end() && it->first == s ? it->second : 0.0;
}

void LinearSolver::Row::insert(Symbol s, double coefficient) {
    auto it = std::lower_bound(cells.begin(), cells.end(), s, [](const auto& c, Symbol v) { return c.first < v; });
    if (it != cells.end() && it->first == s) {
        it->second += coefficient;
        if (nearZero(it->second)) cells.erase(it);
    } else if (!nearZero(coefficient)) {
        cells.insert(it, {s, coefficient});
    }
}

void LinearSolver::Row::insertRow(const Row& other, double coefficient) {
    constant += other.constant * coefficient;
    // Both sorted: merge in one pass.
    std::vector<std::pair<Symbol, double>> merged;
    merged.reserve(cells.size() + other.cells.size());
    auto a = cells.begin();
    auto b = other.cells.begin();
    while (a != cells.end() || b != other.cells.end()) {
        if (b == other.cells.end() || (a != cells.end() && a->first < b->first)) {
            merged.push_back(*a++);
        } else if (a == cells.end() || b->first < a->first) {
            const double v = b->second * coefficient;
            if (!nearZero(v)) merged.emplace_back(b->first, v);
            ++b;
        } else {
            const double v = a->second + b->second * coefficient;
            if (!nearZero(v)) merged.emplace_back(a->first, v);
            ++a;
            ++b;
        }
    }
    cells = std::move(merged);
}

void LinearSolver::Row::erase(Symbol s) {
    auto it = std::lower_bound(cells.begin(), cells.end(), s, [](const auto& c, Symbol v) { return c.first < v; });
    if (it != cells.end() && it->first == s) cells.erase(it);
}

// Row reads 0 = constant + sum(c_i s_i); rewrite it as s = ... (the symbol leaves the cells).
void LinearSolver::Row::solveFor(Symbol s) {
    const double factor = -1.0 / coefficient(s);
    erase(s);
    constant *= factor;
    for (auto& cell : cells) cell.second *= factor;
}

void LinearSolver::Row::solveForEx(Symbol lhs, Symbol rhs) {
    insert(lhs, -1.0);
    solveFor(rhs);
}

bool LinearSolver::Row::substitute(Symbol s, const Row& row) {
    const double c = coefficient(s);
    if (c == 0.0) return false;
    erase(s);
    insertRow(row, c);
    return true;
}

LinearSolver::Symbol LinearSolver::newSymbol(Kind kind) {
    kinds_.push_back(kind);
    return kinds_.size() - 1;
}

std::size_t LinearSolver::addVariable() {
    variables_.push_back(newSymbol(Kind::External));
    return variables_.size() - 1;
}

double LinearSolver::value(std::size_t variable) const {
    auto it = rows_.find(variables_.at(variable));
    return it == rows_.end() ? 0.0 : it->second.constant;
}

void LinearSolver::addConstraint(const std::vector<Term>& terms, double constant, Relation relation,
                                 double weight) {
    Row row;
    row.constant = constant;
    for (const auto& t : terms) {
        if (nearZero(t.coefficient)) continue;
        const Symbol s = variables_.at(t.variable);
        auto basic = rows_.find(s);
        if (basic != rows_.end())
            row.insertRow(basic->second, t.coefficient);
        else
            row.insert(s, t.coefficient);
    }
    Symbol marker;
    Symbol other;
    if (relation == Relation::Equal) {
        marker = newSymbol(Kind::Error);
        other = newSymbol(Kind::Error);
        row.insert(marker, -1.0);
        row.insert(other, 1.0);
        objective_.insert(marker, weight);
        objective_.insert(other, weight);
    } else {
        // expression <= 0 becomes expression + slack = 0 (slack >= 0), and the error lets it be broken.
        const double sign = relation == Relation::LessOrEqual ? 1.0 : -1.0;
        marker = newSymbol(Kind::Slack);
        other = newSymbol(Kind::Error);
        row.insert(marker, sign);
        row.insert(other, -sign);
        objective_.insert(other, weight);
    }
    if (row.constant < 0) {
        row.constant = -row.constant;
        for (auto& cell : row.cells) cell.second = -cell.second;
    }
    // The subject: an unrestricted variable if the row has one, else a restricted marker with a
    // negative coefficient (one of the two always has one, so the row stays feasible).
    Symbol subject = kinds_.size();
    for (const auto& cell : row.cells)
        if (kinds_[cell.first] == Kind::External) {
            subject = cell.first;
            break;
        }
    if (subject == kinds_.size()) subject = row.coefficient(marker) < 0 ? marker : other;
    row.solveFor(subject);
    substitute(subject, row);
    rows_.emplace(subject, std::move(row));
    optimize();
}

void LinearSolver::substitute(Symbol s, const Row& row) {
    for (auto& [basic, r] : rows_) r.substitute(s, row);
    objective_.substitute(s, row);
}

void LinearSolver::optimize() {
    // Degenerate pivots could in principle cycle: a layout is never worth a hang.
    for (int pivots = 0; pivots < 100000; ++pivots) {
        Symbol entering = kinds_.size();
        for (const auto& cell : objective_.cells)
            if (cell.second < 0) {
                entering = cell.first;
                break;
            }
        if (entering == kinds_.size()) return;
        // Ratio test over the restricted rows.
        double best = std::numeric_limits<double>::max();
        auto leaving = rows_.end();
        for (auto it = rows_.begin(); it != rows_.end(); ++it) {
            if (kinds_[it->first] == Kind::External) continue;
            const double c = it->second.coefficient(entering);
            if (c < 0) {
                const double ratio = -it->second.constant / c;
                if (ratio < best || (ratio == best && leaving != rows_.end() && it->first < leaving->first)) {
                    best = ratio;
                    leaving = it;
                }
            }
        }
        if (leaving == rows_.end()) return;  // unbounded: cannot happen with non-negative weights
        const Symbol leavingSymbol = leaving->first;
        Row row = std::move(leaving->second);
        rows_.erase(leaving);
        row.solveForEx(leavingSymbol, entering);
        substitute(entering, row);
        rows_.emplace(entering, std::move(row));
    }
}

}  // namespace platform::ui::detail
