/*
 * Fills an ordered map from a property node, a number file or single calls, then answers lookups
 * by locating the entries around x. The constructors all feed addEntry(), so NaN filtering and
 * replacement of equal keys apply to each source. Both lookups reject an empty table before
 * calling bracket(), which relies on at least one entry.
 */
#include <zentor/structure/ZTInterpTable.hxx>

#include <zentor/debug/logstream.hxx>
#include <zentor/io/iostreams/ztstream.hxx>
#include <zentor/misc/ZTPath.hxx>
#include <zentor/props/props.hxx>
#include <zentor/structure/exception.hxx>

ZTInterpTable::ZTInterpTable() = default;

ZTInterpTable::ZTInterpTable(const ZTPropertyNode* config)
{
    if (!config) throw zt_exception("Missing table config!");
    const PropertyList entries = config->getChildren("entry");
    if (entries.empty()) throw zt_exception("Table config has no entries!");
    for (const auto& entry : entries) {
        const double dep = entry->getDoubleValue("dep", 0.0);
        const double ind = entry->getDoubleValue("ind", 0.0);
        addEntry(ind, dep);
    }
}

ZTInterpTable::ZTInterpTable(const std::string& file)
{
    read(ZTPath(file), file);
}

ZTInterpTable::ZTInterpTable(const ZTPath& file)
{
    std::string name = "Path \"";
    name += file.utf8Str();
    name += '"';
    read(file, name);
}

ZTInterpTable::~ZTInterpTable() = default;

void ZTInterpTable::read(const ZTPath& file, const std::string& name)
{
    zt_gzifstream in(file, std::ios_base::in | std::ios_base::binary, true);
    if (!in.is_open() || !in.good()) {
        ZT_LOG(ZT_GENERAL, ZT_ALERT, "Cannot open file: " << name);
        return;
    }
    // The classic locale keeps '.' as the decimal point whatever the global locale is.
    in.imbue(std::locale::classic());
    try {
        in >> ztSkipComments;
        // A last independent value without its partner ends the loop and is not stored.
        double ind, dep;
        while (in.good() && (in >> ind) && (in >> dep)) addEntry(ind, dep);
    } catch (const std::exception& e) {
        // A damaged gzip stream ends the table where the damage starts.
        ZT_LOG(ZT_GENERAL, ZT_ALERT, "Cannot read file: " << name << ": " << e.what());
    }
}

void ZTInterpTable::addEntry(double ind, double dep)
{
    // NaN has no place in an ordered table.
    if (ind != ind) return;
    _table[ind] = dep;
}

bool ZTInterpTable::bracket(double x, Table::const_iterator& lo, Table::const_iterator& hi) const
{
    // upper_bound finds the first key above x, so a proper pair satisfies lo->first <= x <
    // hi->first. With keys 2 and 4, x = 2 gives that pair, while x = 4 gives the last entry alone.
    hi = _table.upper_bound(x); // NaN compares false everywhere: the end
    if (hi == _table.begin()) {
        lo = hi;
    } else if (hi == _table.end()) {
        lo = hi = std::prev(_table.end());
    } else {
        lo = std::prev(hi);
    }
    return lo != hi;
}

double ZTInterpTable::interpolate(double x) const
{
    if (_table.empty()) throw zt_exception("ZTInterpTable::interpolate() empty table.");
    Table::const_iterator lo, hi;
    if (!bracket(x, lo, hi)) return lo->second;
    // The keys differ here, so the divisor is positive. Entries (2, 10) and (4, 30) at x = 3 give
    // 20 * 1 / 2 + 10 = 20.
    return ((hi->second - lo->second) * (x - lo->first)) / (hi->first - lo->first) + lo->second;
}

double ZTInterpTable::nearest(double x) const
{
    if (_table.empty()) throw zt_exception("ZTInterpTable::nearest() empty table.");
    Table::const_iterator lo, hi;
    if (!bracket(x, lo, hi)) return lo->second;
    // The strict comparison sends a tie to the upper entry.
    return (hi->first - x) > (x - lo->first) ? lo->second : hi->second;
}
