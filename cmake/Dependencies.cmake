# Libraries from Debian's packages; scripts/install-deps.sh installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(PCAP REQUIRED IMPORTED_TARGET libpcap)

find_path(ROARING_INCLUDE_DIR roaring/roaring.h REQUIRED)
find_library(ROARING_LIBRARY roaring REQUIRED)
add_library(zolt_roaring INTERFACE)
target_include_directories(zolt_roaring SYSTEM INTERFACE ${ROARING_INCLUDE_DIR})
target_link_libraries(zolt_roaring INTERFACE ${ROARING_LIBRARY})

find_path(UTHASH_INCLUDE_DIR uthash.h REQUIRED)
add_library(zolt_uthash INTERFACE)
target_include_directories(zolt_uthash SYSTEM INTERFACE ${UTHASH_INCLUDE_DIR})

find_path(MBEDTLS_INCLUDE_DIR mbedtls/gcm.h REQUIRED)
find_library(MBEDCRYPTO_LIBRARY mbedcrypto REQUIRED)
add_library(zolt_mbedcrypto INTERFACE)
target_include_directories(zolt_mbedcrypto SYSTEM INTERFACE ${MBEDTLS_INCLUDE_DIR})
target_link_libraries(zolt_mbedcrypto INTERFACE ${MBEDCRYPTO_LIBRARY})

if(ZOLT_TESTS)
    find_package(GTest REQUIRED)
endif()
if(ZOLT_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
