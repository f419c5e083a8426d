// Questions asked by forked children that are waited for no longer than a deadline.
#include "BoundedChild.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

// Each question has a child of its own: one that never answers (it waits for ever, as one stuck
// on a file system that does not answer would) holds up none of the others, and is told as no
// answer rather than as an empty one; an answer may be empty or hold any byte.
TEST(BoundedChild, AQuestionThatIsNeverAnsweredHoldsUpNoOther)
{
    const std::string answers[] = {std::string("first"), std::string(), std::string("a\0b.", 4)};
    const auto told = vexa::bounded::askEach(2000, 4, [&](size_t i) {
        if (i == 1)
            for (;;)
                ::pause();
        return answers[i == 0 ? 0 : i - 1];
    });
    ASSERT_EQ(told.size(), 4u);
    EXPECT_EQ(told[0], std::optional<std::string>(answers[0]));
    EXPECT_EQ(told[1], std::nullopt);
    EXPECT_EQ(told[2], std::optional<std::string>(answers[1]));
    EXPECT_EQ(told[3], std::optional<std::string>(answers[2]));
    // One question alone, as most callers ask.
    EXPECT_EQ(vexa::bounded::ask(2000, [] { return std::string("only"); }),
              std::optional<std::string>("only"));
    EXPECT_EQ(vexa::bounded::ask(200,
                                 []() -> std::string {
                                     for (;;)
                                         ::pause();
                                 }),
              std::nullopt);
}
