// The entity database readers on mutated database files (fuzz/corpus/entity_file holds real
// ones): whatever the file holds, the readers give a result or fail with a message, and a
// PASS is always a true one (see entity_checks.hpp).
#include <cstdint>

#include "entity_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto path = korvane::fuzz::scratch_path(".db");
    korvane::fuzz::remove_database(path);
    korvane::fuzz::write_bytes(path, data, size);
    korvane::fuzz::check_entity_readers(path);
    korvane::fuzz::remove_database(path);
    return 0;
}
