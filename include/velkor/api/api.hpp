#pragma once
// The library's entry points: options, build_config, tx and rx.
#include "velkor/api/build_config.hpp"
#include "velkor/api/options.hpp"
#include "velkor/api/rx.hpp"
#include "velkor/api/tx.hpp"
