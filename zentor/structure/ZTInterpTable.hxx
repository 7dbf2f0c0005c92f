// A one-dimensional lookup table of (independent, dependent) doubles.
//
//   ZTInterpTable table;
//   table.addEntry(0.0, 0.0);
//   table.addEntry(10.0, 100.0);
//   table.interpolate(5.0);   // 50
//   table.interpolate(12.0);  // 100: clamped to the end entries, never extrapolated
//   table.nearest(5.0);       // 100: halfway goes to the upper entry
//
// From a property node, every "entry" child with "ind" and "dep" children is a
// pair; from a file (plain or gzip), whitespace-separated number pairs after
// optional leading '#' comment lines. Filled once, then only read: lookups may
// run on several threads at once.
#pragma once

#include <map>
#include <string>

#include <zentor/structure/ZTReferenced.hxx>

class ZTPath;
class ZTPropertyNode;

class ZTInterpTable : public ZTReferenced {
public:
    ZTInterpTable();
    // zt_exception "Missing table config!" for a null node, "Table config has
    // no entries!" for a node without "entry" children.
    explicit ZTInterpTable(const ZTPropertyNode* config);
    // A file that cannot be opened is logged and gives an empty table.
    explicit ZTInterpTable(const std::string& file);
    explicit ZTInterpTable(const ZTPath& file);
    virtual ~ZTInterpTable();

    // Stores the pair, replacing the dependent value of an equal independent one;
    // a NaN independent value is ignored.
    void addEntry(double ind, double dep);

    // Linear interpolation between the entries around x, clamped at the ends
    // (NaN gives the last entry). zt_exception on an empty table.
    double interpolate(double x) const;
    // The dependent value of the entry nearest to x; halfway takes the upper one.
    double nearest(double x) const;

    bool empty() const { return _table.empty(); }
    std::size_t size() const { return _table.size(); }

private:
    using Table = std::map<double, double>;
    bool bracket(double x, Table::const_iterator& lo, Table::const_iterator& hi) const;
    void read(const ZTPath& file, const std::string& name);

    Table _table;
};
