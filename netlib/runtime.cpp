/*
 * Counts Init and Shutdown calls under one mutex, so threads may call them concurrently; surplus
 * Shutdown calls leave the count at zero.
 */
#include "netlib/runtime.h"

#include <mutex>

namespace netlib {

namespace {

std::mutex g_runtimeMutex;
int g_initCount = 0;

}  // namespace

Status Init() {
    std::lock_guard<std::mutex> guard(g_runtimeMutex);
    ++g_initCount;
    return kSuccess;
}

void Shutdown() {
    std::lock_guard<std::mutex> guard(g_runtimeMutex);
    if (g_initCount > 0) --g_initCount;
}

int InitCount() {
    std::lock_guard<std::mutex> guard(g_runtimeMutex);
    return g_initCount;
}

}  // namespace netlib
