#pragma once

// What the operation tables beside the export tables need: the parameter lists of an
// operation's longer forms, and the check that an operation has its export's type.

#include <tuple>
#include <type_traits>

// KESTRAVON_PARAMETERS((const char *host), (const char *id)) is (const char *host, const char
// *id), and KESTRAVON_PARAMETERS((const char *host), ()) is (const char *host): the parameters of
// an operation after those in front. The test for an empty list looks at the first parameter
// only, which never begins with a parenthesis.
#define KESTRAVON_PARAMETERS(front, parameters)                                                    \
    KESTRAVON_PP_CAT(KESTRAVON_PARAMETERS_, KESTRAVON_PP_NONE parameters)(front, parameters)
#define KESTRAVON_PARAMETERS_1(front, parameters) front
#define KESTRAVON_PARAMETERS_0(front, parameters)                                                  \
    (KESTRAVON_PP_LIST front, KESTRAVON_PP_LIST parameters)

// The value of the expression given after arguments, in which values... are the operation's
// arguments (a parenthesised list, maybe empty), by reference.
#define KESTRAVON_APPLY(arguments, ...)                                                            \
    std::apply([&](auto &&...values) { return __VA_ARGS__; }, std::forward_as_tuple arguments)

#define KESTRAVON_PP_LIST(...) __VA_ARGS__
#define KESTRAVON_PP_CAT(a, b) KESTRAVON_PP_CAT_I(a, b)
#define KESTRAVON_PP_CAT_I(a, b) a##b
#define KESTRAVON_PP_FIRST(...) KESTRAVON_PP_FIRST_I(__VA_ARGS__, ~)
#define KESTRAVON_PP_FIRST_I(first, ...) first
#define KESTRAVON_PP_COMMA() ,
// 1 when the list is empty: only then does KESTRAVON_PP_COMMA meet its parentheses.
#define KESTRAVON_PP_NONE(...)                                                                     \
    KESTRAVON_PP_HAS_COMMA(KESTRAVON_PP_COMMA KESTRAVON_PP_FIRST(__VA_ARGS__)())
#define KESTRAVON_PP_HAS_COMMA(...) KESTRAVON_PP_THIRD_OF(__VA_ARGS__, 1, 0, ~)
#define KESTRAVON_PP_THIRD_OF(...) KESTRAVON_PP_THIRD(__VA_ARGS__)
#define KESTRAVON_PP_THIRD(a, b, c, ...) c

namespace kestravon::exportform {

// The export's form of an operation's parameter: records by address.
template<typename T> struct ByAddress
{
    using type = T;
};
template<typename T> struct ByAddress<T &>
{
    using type = T *;
};

// The export's type for an operation of the C++ form Signature whose export answers Answer:
// the handle, the parameters, then the address of the result when it has one.
template<typename Answer, typename Signature> struct FormOf;
template<typename Answer, typename Result, typename... Parameters>
struct FormOf<Answer, Result(Parameters...)>
{
    using type = Answer (*)(const void *, typename ByAddress<Parameters>::type..., Result *);
};
template<typename Answer, typename... Parameters> struct FormOf<Answer, void(Parameters...)>
{
    using type = Answer (*)(const void *, typename ByAddress<Parameters>::type...);
};

template<typename Fn> struct AnswerOf;
template<typename Answer, typename... Parameters> struct AnswerOf<Answer (*)(Parameters...)>
{
    using type = Answer;
};

// Whether the export type Fn carries the operation Signature.
template<typename Fn, typename Signature>
constexpr bool IsFormOf
    = std::is_same_v<typename FormOf<typename AnswerOf<Fn>::type, Signature>::type, Fn>;

} // namespace kestravon::exportform
