/*
 * Checks reduce to a Result: a passing one does nothing, while a failing one gathers the caller's
 * streamed text in a Message and assigns it to a Reporter holding the place and the failure text.
 * TEST hands each case to a Registrar during static initialization, so run_all belongs after the
 * static constructors. ASSERT_* differs from EXPECT_* only in a return placed before that
 * assignment.
 */
#pragma once
// The part of GoogleTest the kernel's tests use, for the target images: TEST registers a case,
// EXPECT_* report a failure and go on, ASSERT_* report it and leave the case, SCOPED_TRACE names the
// context of later failures, `<<` adds text to a failure. Lines go to the console through the
// harness; a failure's line holds "WRONG".
#include <stdint.h>

#include <string>
#include <type_traits>
#include <vector>

namespace target_gtest {

// Text of a failure: the streamed parts and printed values.
class Message {
  public:
    Message& operator<<(const char* text) {
        text_ += text ? text : "(null)";
        return *this;
    }
    // Streamed strings go in bare; append() quotes those inside containers, so a vector of a and b
    // prints as {"a", "b"}.
    Message& operator<<(const std::string& text) {
        text_ += text;
        return *this;
    }
    template <typename T>
    Message& operator<<(const T& value) {
        append(value);
        return *this;
    }
    const std::string& text() const { return text_; }

  private:
    template <typename T>
    void append(const T& value) {
        // The order matters: bool is also integral and would print as 1 or 0 if tested later.
        // Character types count as integers, so 'A' prints as 65, while floating-point values and
        // non-character pointers fall through to "(value)".
        if constexpr (std::is_enum_v<T>)
            text_ += std::to_string(static_cast<long long>(value));
        else if constexpr (std::is_same_v<T, bool>)
            text_ += value ? "true" : "false";
        else if constexpr (std::is_integral_v<T>)
            text_ += std::to_string(value);
        else if constexpr (std::is_convertible_v<const T&, const char*>)
            *this << static_cast<const char*>(value);
        else if constexpr (requires {
                               value.begin();
                               value.end();
                           }) {
            text_ += "{";
            const char* separator = "";
            // Elements go back through append(), so nested containers work; an empty one gives
            // "{}".
            for (const auto& element : value) {
                text_ += separator;
                append(element);
                separator = ", ";
            }
            text_ += "}";
        } else {
            text_ += "(value)";
        }
    }
    void append(const std::string& value) { text_ += "\"" + value + "\""; }

    std::string text_;
};

struct Result {
    bool ok;
    std::string text;
    explicit operator bool() const { return ok; }
};

// Operands arrive already evaluated, so they run once even though a failure prints them again.
// With n at 2, EXPECT_EQ(n, 3) yields "expected n == 3, got 2 and 3".
template <typename A, typename B, typename Op>
Result compare(const A& a, const B& b, const char* a_text, const char* b_text, const char* op, Op holds) {
    if (holds(a, b)) return {true, {}};
    Message m;
    m << "expected " << a_text << " " << op << " " << b_text << ", got " << a << " and " << b;
    return {false, m.text()};
}

// Reports a failure when assigned its message (the macros' `<<` chain ends there).
class Reporter {
  public:
    Reporter(const char* file, int line, std::string text)
        : file_(file), line_(line), text_(std::move(text)) {}
    // Returning void lets ASSERT_* write "return reporter = message" inside a void function. Since
    // << binds tighter than =, the whole streamed text is complete before this runs.
    void operator=(const Message& message) const;

  private:
    const char* file_;
    int line_;
    std::string text_;
};

class ScopedTrace {
  public:
    ScopedTrace(const char* file, int line, const Message& message);
    ~ScopedTrace();
    ScopedTrace(const ScopedTrace&) = delete;
    ScopedTrace& operator=(const ScopedTrace&) = delete;
};

// The node carries its own link and must outlive registration, hence the static storage TEST gives
// it.
struct Case {
    const char* suite;
    const char* name;
    void (*body)();
    Case* next;
};

struct Registrar {
    explicit Registrar(Case* c);
};

// Runs every registered case in order; returns the number of failed cases.
uint32_t run_all();

}  // namespace target_gtest

// The body is declared first because the Case needs its address; the macro ends on the
// definition's header, so the braces after TEST(...) become the body.
#define TEST(suite, name)                                                                             \
    static void suite##_##name##_body();                                                              \
    static ::target_gtest::Case suite##_##name##_case{#suite, #name, suite##_##name##_body, nullptr}; \
    static const ::target_gtest::Registrar suite##_##name##_registrar(&suite##_##name##_case);        \
    static void suite##_##name##_body()

// The switch keeps compilers from warning of an ambiguous else when a check stands unbraced under
// an if. Ending on an open Message() lets the caller append `<<` text, which is evaluated only on
// failure.
#define TARGET_GTEST_CHECK_(result, on_failure)                                                 \
    switch (0)                                                                                  \
    case 0:                                                                                     \
    default:                                                                                    \
        if (const ::target_gtest::Result target_gtest_result = (result))                        \
            ;                                                                                   \
        else                                                                                    \
            on_failure ::target_gtest::Reporter(__FILE__, __LINE__, target_gtest_result.text) = \
                ::target_gtest::Message()

#define TARGET_GTEST_BOOL_(condition, text)            \
    ::target_gtest::Result {                           \
        static_cast<bool>(condition), "expected " text \
    }
// Operands are macro-expanded before # sees them here: a constant defined as 8 is reported as 8,
// whereas EXPECT_TRUE shows its condition as written.
#define TARGET_GTEST_CMP_(a, b, op) \
    ::target_gtest::compare((a), (b), #a, #b, #op, [](const auto& x, const auto& y) { return x op y; })

#define EXPECT_TRUE(c) TARGET_GTEST_CHECK_(TARGET_GTEST_BOOL_(c, #c), )
#define EXPECT_FALSE(c) TARGET_GTEST_CHECK_(TARGET_GTEST_BOOL_(!(c), "!(" #c ")"), )
#define EXPECT_EQ(a, b) TARGET_GTEST_CHECK_(TARGET_GTEST_CMP_(a, b, ==), )
#define EXPECT_NE(a, b) TARGET_GTEST_CHECK_(TARGET_GTEST_CMP_(a, b, !=), )
#define EXPECT_LT(a, b) TARGET_GTEST_CHECK_(TARGET_GTEST_CMP_(a, b, <), )
#define EXPECT_LE(a, b) TARGET_GTEST_CHECK_(TARGET_GTEST_CMP_(a, b, <=), )
#define EXPECT_GT(a, b) TARGET_GTEST_CHECK_(TARGET_GTEST_CMP_(a, b, >), )
#define EXPECT_GE(a, b) TARGET_GTEST_CHECK_(TARGET_GTEST_CMP_(a, b, >=), )
// The return leaves only the enclosing function, which must be void; from a helper, the calling
// case goes on.
#define ASSERT_TRUE(c) TARGET_GTEST_CHECK_(TARGET_GTEST_BOOL_(c, #c), return )
#define ASSERT_FALSE(c) TARGET_GTEST_CHECK_(TARGET_GTEST_BOOL_(!(c), "!(" #c ")"), return )
#define ASSERT_EQ(a, b) TARGET_GTEST_CHECK_(TARGET_GTEST_CMP_(a, b, ==), return )
#define ASSERT_NE(a, b) TARGET_GTEST_CHECK_(TARGET_GTEST_CMP_(a, b, !=), return )
#define ASSERT_LT(a, b) TARGET_GTEST_CHECK_(TARGET_GTEST_CMP_(a, b, <), return )

#define TARGET_GTEST_CONCAT_(a, b) a##b
// The extra step expands __LINE__ before pasting, giving names such as target_gtest_trace_12; two
// traces on one line would clash.
#define TARGET_GTEST_TRACE_NAME_(line) TARGET_GTEST_CONCAT_(target_gtest_trace_, line)
// The trace lasts until the enclosing block ends.
#define SCOPED_TRACE(message)                                             \
    const ::target_gtest::ScopedTrace TARGET_GTEST_TRACE_NAME_(__LINE__)( \
        __FILE__, __LINE__, ::target_gtest::Message() << (message))
