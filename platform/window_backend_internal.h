/*
 * Stateless helpers for rectangle arithmetic and for telling mouse messages apart by button, plus
 * the lock type of the window layer. The lock is recursive, so a method that holds it can call
 * another that takes it again. None of the functions here takes it or touches shared state.
 */
#pragma once
// What the parts of the window layer (window table, queues and timers, input) share; not for
// use outside platform/window_*.cpp.
#include <algorithm>
#include <cstdint>
#include <mutex>

#include "platform/window_backend.h"

namespace platform::window_internal {

using Lock = std::unique_lock<std::recursive_mutex>;

inline uintptr_t Key(WindowHandle window) { return reinterpret_cast<uintptr_t>(window); }

inline Rect Intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    // Rectangles that do not meet give crossed edges, such as left 50 and right 30; the caller
    // gets a zero rectangle instead.
    return r.Empty() ? Rect{} : r;
}

inline Rect Union(const Rect& a, const Rect& b) {
    // An empty side is skipped, since its zero corner would stretch the result to (0, 0).
    if (a.Empty()) return b;
    if (b.Empty()) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

inline bool IsButtonDown(uint32_t message) {
    return message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDOWN ||
           message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDOWN || message == WM_MBUTTONDBLCLK;
}

inline uint32_t ButtonKey(uint32_t message) {
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
            return VK_LBUTTON;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_RBUTTONDBLCLK:
            return VK_RBUTTON;
        default:
            // Whatever is not listed counts as the middle button, so pass button messages only.
            return VK_MBUTTON;
    }
}

// (0, 0, client width, client height) of a window record; never negative.
template <class Record>
Rect ClientOf(const Record& record) {
    return {0, 0, std::max(record.rect.Width() - record.frame.left - record.frame.right, 0),
            std::max(record.rect.Height() - record.frame.top - record.frame.bottom, 0)};
}

}  // namespace platform::window_internal
