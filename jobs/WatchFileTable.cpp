/*
 * Runs a small state machine for each path in an ordered map, with the caller passing in the
 * current time. Scans feed Observe and MarkSkipped, and TakeSettled hands over paths that have
 * stayed unchanged long enough. From then on scans cannot alter the entry: its outcome comes
 * through Finish, Fail, FailForNow or Retake.
 */
#include "jobs/WatchFileTable.h"

#include <algorithm>

void CWatchFileTable::Observe(const std::string& path, const CFileSignature& signature,
                              Clock::time_point now) {
    auto [it, inserted] = m_entries.try_emplace(path);
    CEntry& entry = it->second;
    if (inserted) {
        entry = {State::Settling, signature, now};
        return;
    }
    switch (entry.state) {
        case State::Settling:
        case State::Failed:
            // An equal signature leaves since alone, so the wait counts from the last change: with
            // a 2 s interval and changes at 0 s and 1 s, the file is taken at 3 s at the earliest.
            // Replacing the whole entry also clears any retry delay and cause.
            if (!(entry.signature == signature)) {
                entry = {State::Settling, signature, now};
            }
            break;
        case State::Skipped:
            // What was skipped is a media file of its own now.
            entry = {State::Settling, signature, now};
            break;
        case State::Taken:
            break;
    }
}

bool CWatchFileTable::MarkSkipped(const std::string& path) {
    auto [it, inserted] = m_entries.try_emplace(path);
    if (!inserted && it->second.state == State::Skipped) {
        return false;
    }
    if (!inserted && it->second.state == State::Taken) {
        return false;
    }
    it->second = {State::Skipped, {}, {}};
    return true;
}

void CWatchFileTable::Forget(const std::string& path) {
    const auto it = m_entries.find(path);
    if (it != m_entries.end() && it->second.state != State::Taken &&
        it->second.state != State::Failed) {
        m_entries.erase(it);
    }
}

void CWatchFileTable::KeepOnly(const std::vector<std::string>& seen) {
    std::vector<std::string> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // Unlike Forget, this drops failed entries too, and their retry delay with them.
        if (it->second.state != State::Taken &&
            !std::binary_search(sorted.begin(), sorted.end(), it->first)) {
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<std::string> CWatchFileTable::SettlingPaths() const {
    std::vector<std::string> paths;
    for (const auto& [path, entry] : m_entries) {
        if (entry.state == State::Settling) {
            paths.push_back(path);
        }
    }
    return paths;
}

std::vector<std::string> CWatchFileTable::TakeSettled(Clock::time_point now,
                                                      Clock::duration interval) {
    std::vector<std::string> taken;
    for (auto& [path, entry] : m_entries) {
        if (entry.state == State::Settling && now - entry.since >= interval) {
            // Only the state changes: retry, delay and cause must survive for FailForNow to
            // recognise a repeated failure.
            entry.state = State::Taken;
            taken.push_back(path);
        }
    }
    return taken;
}

void CWatchFileTable::Finish(const std::string& path) {
    m_entries.erase(path);
}

void CWatchFileTable::Fail(const std::string& path, const CFileSignature& signature) {
    // The fresh entry has retry unset, so RetryDue passes over it.
    m_entries[path] = {State::Failed, signature, {}};
}

bool CWatchFileTable::FailForNow(const std::string& path, const CFileSignature& signature,
                                 const std::string& cause, Clock::time_point now,
                                 Clock::duration first, Clock::duration most) {
    CEntry& entry = m_entries[path];
    // A new or changed file has retry unset and starts at first. With first 30 s and most 300 s
    // the delays run 30, 60, 120, 240, 300, 300. Another cause is logged but does not restart the
    // doubling.
    const bool again = entry.retry && entry.signature == signature;
    const bool logged = again && entry.cause == cause;
    entry.delay = again ? std::min(entry.delay * 2, most) : std::min(first, most);
    entry.state = State::Failed;
    entry.signature = signature;
    entry.retry = true;
    entry.retryAt = now + entry.delay;
    entry.cause = cause;
    return !logged;
}

void CWatchFileTable::RetryDue(Clock::time_point now) {
    for (auto& [path, entry] : m_entries) {
        if (entry.state == State::Failed && entry.retry && now >= entry.retryAt) {
            // The delay and the cause stay for the next failure.
            entry.state = State::Settling;
            // The full settle interval runs again after the delay, so a retry due at 30 s with a 2
            // s interval is taken no sooner than 32 s.
            entry.since = now;
        }
    }
}

void CWatchFileTable::Retake(const std::string& path, const CFileSignature& signature,
                             Clock::time_point now) {
    m_entries[path] = {State::Settling, signature, now};
}

bool CWatchFileTable::HasWork() const {
    // A failed path awaiting its retry does not count, so it alone does not keep RunOnce going.
    return std::any_of(m_entries.begin(), m_entries.end(), [](const auto& item) {
        return item.second.state == State::Settling || item.second.state == State::Taken;
    });
}

bool CWatchFileTable::Find(const std::string& path, State* pState) const {
    const auto it = m_entries.find(path);
    if (it == m_entries.end()) {
        return false;
    }
    if (pState != nullptr) {
        *pState = it->second.state;
    }
    return true;
}
