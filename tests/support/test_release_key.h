// THE TEST KEY. Its private half is public, in this repository, so a build
// that trusts its public half accepts anything anyone signs. Builds without
// QD_RELEASE_PUBLIC_KEY use it for development and tests; a release build
// (QD_RELEASE_BUILD=ON) refuses it.
#pragma once

#include <stdint.h>

// Ed25519 seed of the test key; its public half is QD_TEST_RELEASE_PUBLIC_KEY
// in cmake/release_key.cmake.
static const char TEST_RELEASE_KEY_SEED_HEX[] =
    "6ce1922b541a73d8a4b5f5c6ae2876e217ea84db63cfe3d4e2a3a03a5877417a";
static const char TEST_RELEASE_PUBLIC_KEY_HEX[] =
    "751ee93aa4d3c8470e6eb1ed7f78366ad2ada7071fa445db1e1909fc54dd7932";
