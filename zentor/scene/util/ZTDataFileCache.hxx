// osgDB::findDataFile with its answers remembered, for the look-ups a reader
// repeats for every node it builds (the whole-earth reader asks for the same
// optional coarse-level files each time a page is read again). Files are
// taken not to come or go while the program runs: an answer, found or not,
// is given again for the same name and search (the options' database paths,
// the registry's data file paths, the case rule and the working directory).
// With a find-file callback on the options or the registry every look-up
// goes to osgDB. At most kMaxRememberedFiles answers are kept; past that the
// memory starts afresh.
#pragma once

#include <cstddef>
#include <string>

#include <osgDB/FileUtils>
#include <osgDB/Options>

namespace zentor {

constexpr std::size_t kMaxRememberedFiles = 65536;

std::string ztFindDataFile(const std::string& name, const osgDB::Options* options,
                           osgDB::CaseSensitivity caseSensitivity = osgDB::CASE_SENSITIVE);

// Forgets every remembered answer (for tests, and after files were added).
void ztForgetDataFiles();

} // namespace zentor
