# Writes a C++ source holding every line of the station table as one text.
#   cmake -DINPUT=stations.csv -DOUTPUT=stations_data.cxx -P embed_stations.cmake
file(READ "${INPUT}" content)
string(REPLACE "\r" "" content "${content}")
string(REPLACE "\\" "\\\\" content "${content}")
string(REPLACE "\"" "\\\"" content "${content}")
string(REGEX MATCHALL "\n" newlines "${content}")
list(LENGTH newlines count)
math(EXPR count "${count} + 1")
string(REPLACE "\n" "\",\n    \"" content "${content}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from the station table by embed_stations.cmake; do not edit.
#include <cstddef>

extern const char* const ovcomStationRecords[];
extern const std::size_t ovcomStationRecordCount;

const char* const ovcomStationRecords[] = {
    \"${content}\",
};
const std::size_t ovcomStationRecordCount = ${count};
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
