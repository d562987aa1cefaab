#pragma once

#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::ui::detail {

// A small incremental simplex solver for linear layout constraints. Every constraint is soft with a
// weight: breaking it costs weight times the error, so the solution is the one of least total cost
// (required constraints get a weight far above every other). Since every constraint carries its own
// error variables the tableau never needs artificial variables and adding a constraint never fails.
class LinearSolver {
public:
    enum class Relation { LessOrEqual, Equal, GreaterOrEqual };
    struct Term {
        std::size_t variable;
        double coefficient;
    };

    std::size_t addVariable();
    // sum(terms) + constant  <relation>  0, at the given weight.
    void addConstraint(const std::vector<Term>& terms, double constant, Relation relation, double weight);
    // Value of a variable in the best solution found so far.
    double value(std::size_t variable) const;

private:
    enum class Kind : unsigned char { External, Slack, Error };
    using Symbol = std::size_t;
    struct Row {
        double constant = 0;
        std::vector<std::pair<Symbol, double>> cells;  // sorted by symbol
        double coefficient(Symbol s) const;
        void insert(Symbol s, double coefficient);
        void insertRow(const Row& other, double coefficient);
        void erase(Symbol s);
        void solveFor(Symbol s);
        void solveForEx(Symbol lhs, Symbol rhs);
        bool substitute(Symbol s, const Row& row);
    };

    Symbol newSymbol(Kind kind);
    void substitute(Symbol s, const Row& row);
    void optimize();

    std::vector<Kind> kinds_;
    std::vector<Symbol> variables_;  // variable -> its symbol
    std::unordered_map<Symbol, Row> rows_;
    Row objective_;
};

}  // namespace platform::ui::detail
