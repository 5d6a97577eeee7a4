#pragma once
// How the browser tests measure that a page of the licence window fits the
// player's window: every element of the page's main, laid out by the
// browser, lies inside width x height.

#include <string>

// A JavaScript expression whose value is the list of the elements of the
// page's main that lie partly outside a window of width x height, each as
// "tag#id" with its rectangle; an empty list when everything fits. Hidden
// inputs take no room and are left out.
[[nodiscard]] inline std::string ElementsOutsideExpression(int width, int height) {
    return "Array.from(document.querySelectorAll('main *')).filter(e => {"
           "const r = e.getBoundingClientRect();"
           "return e.type !== 'hidden' && (r.top < 0 || r.left < 0 || r.bottom > " +
           std::to_string(height) + " || r.right > " + std::to_string(width) +
           "); }).map(e => { const r = e.getBoundingClientRect();"
           "return e.tagName.toLowerCase() + '#' + e.id + ' ' + Math.round(r.left) + ',' +"
           "Math.round(r.top) + ' - ' + Math.round(r.right) + ',' + Math.round(r.bottom); })";
}
