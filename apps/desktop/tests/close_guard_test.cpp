#include "close_guard.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace zembra::gtk {
namespace {

// The steps as text: "tell 1, check 1, wait", "stop wait, ask", "close window", ... ("" for none).
std::string text(const CloseSteps& steps) {
    using Kind = CloseStep::Kind;
    std::string out;
    for (const CloseStep& step : steps) {
        if (!out.empty()) out += ", ";
        switch (step.kind) {
            case Kind::go_ahead: out += "close window"; break;
            case Kind::tell_page: out += "tell " + std::to_string(step.close); break;
            case Kind::check_heard: out += "check " + std::to_string(step.close); break;
            case Kind::start_wait: out += "wait"; break;
            case Kind::stop_wait: out += "stop wait"; break;
            case Kind::ask: out += "ask"; break;
            case Kind::present: out += "present"; break;
            case Kind::drop_question: out += "drop question"; break;
            case Kind::quit: out += "quit"; break;
            case Kind::tell_answered: out += "answered " + std::to_string(step.close); break;
        }
    }
    return out;
}

// One event of the window, as the host tells it to the guard; "stakes end" is the copy of the code (or the end of
// the job) that leaves nothing at stake from then on.
struct Event {
    std::string what;      // "close", "heard N", "deaf N", "wait ends", "answer N", "page leaves", "keep working",
                           // "quit", "window gone", "stakes end"
    std::string expected;  // the steps it must bring
};

struct Case {
    const char* name;
    std::vector<Event> events;
};

void run(const Case& c) {
    SCOPED_TRACE(c.name);
    CloseGuard guard;
    bool must_ask = true;
    for (std::size_t i = 0; i < c.events.size(); ++i) {
        const Event& e = c.events[i];
        SCOPED_TRACE("event " + std::to_string(i + 1) + ": " + e.what);
        std::istringstream words(e.what);
        std::string name;
        unsigned close = 0;
        words >> name >> close;
        CloseSteps steps;
        if (e.what == "close") {
            steps = guard.close_requested(must_ask);
        } else if (name == "heard" || name == "deaf") {
            steps = guard.page_heard(close, name == "heard", must_ask);
        } else if (e.what == "wait ends") {
            steps = guard.wait_ended(must_ask);
        } else if (name == "answer") {
            steps = guard.page_answered(close);
        } else if (e.what == "page leaves") {
            steps = guard.page_left(must_ask);
        } else if (e.what == "keep working" || e.what == "quit") {
            steps = guard.question_answered(e.what == "quit");
        } else if (e.what == "window gone") {
            steps = guard.window_gone();
        } else if (e.what == "stakes end") {
            must_ask = false;
        } else {
            FAIL() << "no such event";
        }
        EXPECT_EQ(text(steps), e.expected);
    }
}

TEST(CloseGuard, APageThatHearsAsksAndOneThatDoesNotLeavesTheQuestionToTheWindow) {
    const Case cases[] = {
        {"nothing at stake: the close goes ahead", {{"stakes end", ""}, {"close", "close window"}}},
        {"the page hears and answers: the close is decided, and a new one is asked again",
         {{"close", "tell 1, check 1, wait"},
          {"heard 1", "stop wait"},
          {"answer 1", ""},
          {"wait ends", ""},
          {"close", "tell 2, check 2, wait"}}},
        {"the page hangs: the window asks once the wait ends, and its answer is sent to the page",
         {{"close", "tell 1, check 1, wait"},
          {"wait ends", "ask"},
          {"close", "present"},
          {"keep working", "drop question, answered 1"},
          {"close", "tell 2, check 2, wait"},
          {"wait ends", "ask"},
          {"quit", "drop question, quit"}}},
        {"the page's process has ended: the window asks at once",
         {{"close", "tell 1, check 1, wait"}, {"deaf 1", "stop wait, ask"}, {"wait ends", ""}}},
        {"a page that hears after all while the window asks is the one question left",
         {{"close", "tell 1, check 1, wait"},
          {"wait ends", "ask"},
          {"heard 1", "drop question"},
          {"keep working", ""},
          {"answer 1", ""},
          {"close", "tell 2, check 2, wait"}}},
    };
    for (const Case& c : cases) run(c);
}

// A close made while the page's quit dialog is open is put to the page again: a page that hangs by then gets the
// window's question for that close, once; one that hears goes on asking.
TEST(CloseGuard, AClosePutToAPageThatHangsWhileItAsksGetsTheWindowsQuestion) {
    const Case cases[] = {
        {"the page hangs while it asks, and two more closes come",
         {{"close", "tell 1, check 1, wait"},
          {"heard 1", "stop wait"},
          {"close", "tell 2, check 2, wait"},
          {"close", "tell 3, check 3"},
          {"wait ends", "ask"},
          {"close", "present"},
          {"keep working", "drop question, answered 3"},
          // The page goes on: its late words are about closes already decided.
          {"heard 2", ""},
          {"heard 3", ""},
          {"answer 3", ""},
          {"wait ends", ""}}},
        {"the page that still hears goes on asking, and its answer decides",
         {{"close", "tell 1, check 1, wait"},
          {"heard 1", "stop wait"},
          {"close", "tell 2, check 2, wait"},
          {"heard 2", "stop wait"},
          {"wait ends", ""},
          {"answer 2", ""},
          {"page leaves", ""}}},
        {"the page leaves while it asks: the window asks in its place",
         {{"close", "tell 1, check 1, wait"},
          {"heard 1", "stop wait"},
          {"page leaves", "ask"},
          {"deaf 1", ""},
          {"close", "present"},
          {"keep working", "drop question, answered 1"},
          {"page leaves", ""}}},
        {"the page leaves while the window waits for its word",
         {{"close", "tell 1, check 1, wait"}, {"page leaves", "stop wait, ask"}, {"deaf 1", ""}}},
    };
    for (const Case& c : cases) run(c);
}

// The page's answer names the close it was asked about; the window ends only that one.
TEST(CloseGuard, ThePagesAnswerEndsOnlyTheCloseItNames) {
    const Case cases[] = {
        {"a close reaches the window before the page's answer to the one before",
         {{"close", "tell 1, check 1, wait"},
          {"heard 1", "stop wait"},
          {"close", "tell 2, check 2, wait"},
          {"answer 1", ""},
          {"heard 2", "stop wait"},
          // Should the page then go, the close it asks about is still counted.
          {"page leaves", "ask"}}},
        {"a dialog answered late ends no newer close",
         {{"close", "tell 1, check 1, wait"},
          {"heard 1", "stop wait"},
          {"answer 1", ""},
          {"close", "tell 2, check 2, wait"},
          {"heard 2", "stop wait"},
          {"answer 1", ""},
          {"wait ends", ""},
          {"answer 2", ""},
          {"page leaves", ""}}},
        {"an answer naming no close ends none",
         {{"close", "tell 1, check 1, wait"}, {"heard 1", "stop wait"}, {"answer 0", ""}, {"page leaves", "ask"}}},
    };
    for (const Case& c : cases) run(c);
}

// A close answered "Keep working" in the window stays answered: nothing left of it, or of a close before it, asks,
// closes or quits later; only a new close does.
TEST(CloseGuard, ACloseAnsweredInTheWindowStaysAnswered) {
    const Case cases[] = {
        {"code copied, then the page ends",
         {{"close", "tell 1, check 1, wait"},
          {"wait ends", "ask"},
          {"stakes end", ""},
          {"keep working", "drop question, answered 1"},
          {"deaf 1", ""},
          {"page leaves", ""},
          {"close", "close window"}}},
        {"then the page ends",
         {{"close", "tell 1, check 1, wait"},
          {"wait ends", "ask"},
          {"keep working", "drop question, answered 1"},
          {"deaf 1", ""},
          {"page leaves", ""},
          {"close", "tell 2, check 2, wait"}}},
        {"after two closes a moment apart: one wait, one question",
         {{"close", "tell 1, check 1, wait"},
          {"close", "tell 2, check 2"},
          {"wait ends", "ask"},
          {"keep working", "drop question, answered 2"},
          {"wait ends", ""},
          {"deaf 1", ""},
          {"deaf 2", ""}}},
        {"then the page goes on",
         {{"close", "tell 1, check 1, wait"},
          {"wait ends", "ask"},
          {"keep working", "drop question, answered 1"},
          {"heard 1", ""},
          {"close", "tell 2, check 2, wait"},
          {"heard 2", "stop wait"}}},
    };
    for (const Case& c : cases) run(c);
}

// Once nothing is at stake, the close goes ahead instead of asking, wherever it stands.
TEST(CloseGuard, ACloseWhoseStakesEndedGoesAhead) {
    const Case cases[] = {
        {"the stakes end while the window waits for the page",
         {{"close", "tell 1, check 1, wait"}, {"stakes end", ""}, {"wait ends", "close window"}}},
        {"the stakes end before the page's process is found gone",
         {{"close", "tell 1, check 1, wait"}, {"stakes end", ""}, {"deaf 1", "stop wait, close window"}}},
        {"a new close once the stakes ended while the window asks",
         {{"close", "tell 1, check 1, wait"},
          {"wait ends", "ask"},
          {"stakes end", ""},
          {"close", "drop question, close window"}}},
        {"a new close once the stakes ended while the page asks",
         {{"close", "tell 1, check 1, wait"}, {"heard 1", "stop wait"}, {"stakes end", ""}, {"close", "close window"}}},
        {"the window gone ends the close",
         {{"close", "tell 1, check 1, wait"}, {"window gone", "stop wait"}, {"wait ends", ""}, {"deaf 1", ""}}},
    };
    for (const Case& c : cases) run(c);
}

}  // namespace
}  // namespace zembra::gtk
