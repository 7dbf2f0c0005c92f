// ovelev-bench-scenery: writes the benchmarks' scenery (bench_scenery.hxx)
// for runs by hand and for profiles, and prints queries over it (EDGE_SHARE
// of them within 100 m of bucket edges).
//
//   ovelev-bench-scenery SCENERY WEST SOUTH COLUMNS ROWS [QUERIES [SEED [EDGE_SHARE]]] > queries
#include <cstdlib>
#include <iostream>

#include "bench_scenery.hxx"

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::cerr << "usage: ovelev-bench-scenery SCENERY WEST SOUTH COLUMNS ROWS [QUERIES [SEED [EDGE_SHARE]]]\n";
        return 2;
    }
    const ovelevbench::Block block(std::atof(argv[2]), std::atof(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    if (!ovelevbench::writeScenery(argv[1], block)) return 1;
    if (argc > 6)
        std::cout << block.queries(std::atoi(argv[6]), argc > 7 ? unsigned(std::atoi(argv[7])) : 1u,
                                   argc > 8 ? std::atof(argv[8]) : 0.0);
    return 0;
}
