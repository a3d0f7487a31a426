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

namespace detail {

constexpr bool isNameCharacter(char c)
{
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Where the item of a parenthesised list that begins at i ends: at its comma or at the list's
// closing parenthesis.
constexpr int itemEnd(const char *list, int i)
{
    int depth = 0;
    for (;; ++i) {
        const char c = list[i];
        if (c == '\0' || (depth == 0 && (c == ',' || c == ')')))
            return i;
        if (c == '(' || c == '<' || c == '[')
            ++depth;
        else if (c == ')' || c == '>' || c == ']')
            --depth;
    }
}

// The name an item ends with: the parameter's, or the argument itself. Its start; end is past it.
constexpr int nameStart(const char *list, int begin, int &end)
{
    while (end > begin && list[end - 1] == ' ')
        --end;
    int start = end;
    while (start > begin && isNameCharacter(list[start - 1]))
        --start;
    return start;
}

} // namespace detail

// Whether arguments, "(a, b)" as the preprocessor spells a row's list, names the parameters of
// parameters, "(int a, const char *b)", one by one in their order: the forms written from a row
// pass its arguments on in that order, and a row with two of them swapped would hand each value
// to the other parameter (without a compiler error when both have one type).
constexpr bool NamesParameters(const char *parameters, const char *arguments)
{
    int p = 1; // past the opening parenthesis
    int a = 1;
    for (;;) {
        int pEnd = detail::itemEnd(parameters, p);
        int aEnd = detail::itemEnd(arguments, a);
        const int pName = detail::nameStart(parameters, p, pEnd);
        const int aName = detail::nameStart(arguments, a, aEnd);
        if (pEnd - pName != aEnd - aName)
            return false;
        for (int i = 0; i < pEnd - pName; ++i) {
            if (parameters[pName + i] != arguments[aName + i])
                return false;
        }
        p = detail::itemEnd(parameters, p);
        a = detail::itemEnd(arguments, a);
        if (parameters[p] != ',' || arguments[a] != ',')
            return parameters[p] == ')' && arguments[a] == ')';
        ++p;
        ++a;
    }
}

} // namespace kestravon::exportform
