// The serial numbers a station holds, in its outbox folder: the order
// numbers are taken in, the book read again after a restart, the numbers a
// program left unsettled when it ended or crashed (and only those), several
// books and threads taking at once, and pools of any name.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "records/LeaseBook.h"
#include "records/Outbox.h"
#include "support/TempFolder.h"

namespace veltra::records {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const std::string kPool = "line 2";

class LeaseBookTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        ASSERT_TRUE(outbox_.Open(dir_, "S-1", reason)) << reason;
    }
    void Open(LeaseBook& book) {
        std::string reason;
        ASSERT_TRUE(book.Open(outbox_, reason)) << reason;
    }
    static void AddBlock(LeaseBook& book, const std::string& pool, std::int64_t first, std::int64_t last) {
        std::string reason;
        ASSERT_TRUE(book.AddBlock(pool, first, last, reason)) << reason;
    }
    static std::int64_t Take(LeaseBook& book, const std::string& pool = kPool) {
        std::string reason;
        const std::optional<std::int64_t> number = book.Take(pool, reason);
        EXPECT_TRUE(number.has_value()) << reason;
        return number.value_or(-1);
    }
    static void GiveBack(LeaseBook& book, std::int64_t number, const std::string& pool = kPool) {
        std::string reason;
        EXPECT_TRUE(book.GiveBack(pool, number, reason)) << reason;
    }
    static void Settle(LeaseBook& book, std::int64_t number, const std::string& pool = kPool) {
        std::string reason;
        EXPECT_TRUE(book.Settle(pool, number, reason)) << reason;
    }

    testing::TempFolder folder_{"veltra-leases"};
    std::string dir_ = (folder_.Path() / "outbox").string();
    Outbox outbox_;
};

TEST_F(LeaseBookTest, NumbersGivenBackComeFirstThenTheBlocksInTheirOrder) {
    LeaseBook book;
    Open(book);
    AddBlock(book, kPool, 100, 102);
    AddBlock(book, kPool, 10, 11);
    AddBlock(book, "other", 500, 599);
    EXPECT_EQ(book.Left(kPool), 5);

    EXPECT_EQ(Take(book), 100);
    EXPECT_EQ(Take(book), 101);
    EXPECT_EQ(Take(book), 102);
    GiveBack(book, 101);
    GiveBack(book, 100);
    EXPECT_EQ(book.Left(kPool), 4);
    EXPECT_EQ(Take(book), 100) << "the lowest number given back";
    EXPECT_EQ(Take(book), 101);
    EXPECT_EQ(Take(book), 10) << "then the next block";
    Settle(book, 100);
    GiveBack(book, 10);
    EXPECT_EQ(Take(book), 10);
    EXPECT_EQ(Take(book), 11);
    EXPECT_EQ(book.Left(kPool), 0);

    std::string reason;
    EXPECT_FALSE(book.Take(kPool, reason).has_value());
    EXPECT_EQ(reason, "No serial numbers are left in pool \"line 2\"");
    EXPECT_FALSE(book.Take("no such pool", reason).has_value());
    EXPECT_EQ(book.Left("other"), 100) << "pools are apart";

    // Only a number taken and not yet settled can be given back or settled.
    EXPECT_FALSE(book.Settle(kPool, 100, reason)) << "settled already";
    EXPECT_EQ(reason, "Serial number 100 of pool \"line 2\" is not taken here");
    EXPECT_FALSE(book.GiveBack(kPool, 12, reason));
    EXPECT_FALSE(book.GiveBack("other", 101, reason));
}

TEST_F(LeaseBookTest, BookIsReadAgainAfterARestart) {
    {
        LeaseBook book;
        Open(book);
        AddBlock(book, kPool, 1, 5);
        Settle(book, Take(book));
        Settle(book, Take(book));
        GiveBack(book, Take(book));
    }
    LeaseBook book;
    Open(book);
    EXPECT_EQ(book.Left(kPool), 3);
    EXPECT_TRUE(book.TakeOrphans(kPool).empty()) << "every number was settled or given back";
    EXPECT_EQ(Take(book), 3);
    EXPECT_EQ(Take(book), 4);
}

// A program that ends, or crashes, with numbers taken and not settled: no
// one can tell whether a device got them, so the next book hands them out
// once, to be recorded void. A book that lives keeps its numbers.
TEST_F(LeaseBookTest, NumbersLeftUnsettledAreOrphansOnceAndOnlyOnceTheirBookIsGone) {
    {
        LeaseBook setup;
        Open(setup);
        AddBlock(setup, kPool, 1, 100);
    }
    struct Case {
        const char* what;
        bool crash;
    };
    for (const Case& c : {Case{"destroyed unsettled", false}, Case{"crashed", true}}) {
        SCOPED_TRACE(c.what);
        std::int64_t first = 0;
        std::int64_t second = 0;
        if (c.crash) {
            // The child takes two numbers, settles the first and ends at once,
            // without a destructor; it tells what it took through a pipe.
            int ends[2];
            ASSERT_EQ(::pipe(ends), 0);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                LeaseBook book;
                std::string reason;
                std::int64_t taken[2] = {-1, -1};
                if (book.Open(outbox_, reason)) {
                    taken[0] = book.Take(kPool, reason).value_or(-1);
                    taken[1] = book.Take(kPool, reason).value_or(-1);
                    if (!book.Settle(kPool, taken[0], reason)) taken[0] = -1;
                }
                const bool told = ::write(ends[1], taken, sizeof taken) == static_cast<ssize_t>(sizeof taken);
                ::_exit(told ? 0 : 1);
            }
            ::close(ends[1]);
            std::int64_t taken[2] = {};
            ASSERT_EQ(::read(ends[0], taken, sizeof taken), static_cast<ssize_t>(sizeof taken));
            ::close(ends[0]);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            first = taken[0];
            second = taken[1];
            ASSERT_GT(first, 0);
            ASSERT_GT(second, 0);
        } else {
            LeaseBook book;
            Open(book);
            first = Take(book);
            second = Take(book);
            Settle(book, first);
        }

        LeaseBook next;
        Open(next);
        LeaseBook alongside;
        Open(alongside);
        EXPECT_EQ(next.TakeOrphans(kPool), (std::vector<std::int64_t>{second}));
        EXPECT_TRUE(next.TakeOrphans(kPool).empty()) << "told once";
        EXPECT_TRUE(alongside.TakeOrphans(kPool).empty()) << "the orphan is the living book's now";
        std::string reason;
        EXPECT_FALSE(alongside.Settle(kPool, second, reason));
        const std::int64_t another = Take(next);
        EXPECT_NE(another, second) << "an orphan is never taken again";
        Settle(next, second);
        Settle(next, another);
    }
}

TEST_F(LeaseBookTest, NumbersOfABookThatLivesAreNoOrphans) {
    LeaseBook first;
    Open(first);
    AddBlock(first, kPool, 1, 10);
    const std::int64_t number = Take(first);

    LeaseBook second;
    Open(second);
    EXPECT_TRUE(second.TakeOrphans(kPool).empty());
    std::string reason;
    EXPECT_FALSE(second.GiveBack(kPool, number, reason));
    EXPECT_FALSE(second.Settle(kPool, number, reason));
    EXPECT_EQ(Take(second), number + 1);
    Settle(first, number);
}

// Ports of one program take through one book from their threads, and
// another program through a book of its own: no number goes twice.
TEST_F(LeaseBookTest, TakesAtOnceNeverGiveANumberTwice) {
    LeaseBook first;
    LeaseBook second;
    Open(first);
    Open(second);
    AddBlock(first, kPool, 1, 60);
    AddBlock(second, kPool, 1001, 1020);
    constexpr int kThreads = 4;
    constexpr int kEach = 20;
    std::vector<std::vector<std::int64_t>> taken(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                LeaseBook& book = t % 2 == 0 ? first : second;
                for (int i = 0; i < kEach; ++i) taken[static_cast<std::size_t>(t)].push_back(Take(book));
            });
        }
    }
    std::set<std::int64_t> all;
    for (const auto& numbers : taken) {
        for (const std::int64_t n : numbers) EXPECT_TRUE(all.insert(n).second) << n << " given twice";
    }
    std::set<std::int64_t> expected;
    for (std::int64_t n = 1; n <= 60; ++n) expected.insert(n);
    for (std::int64_t n = 1001; n <= 1020; ++n) expected.insert(n);
    EXPECT_EQ(all, expected);
    EXPECT_EQ(first.Left(kPool), 0);
}

// A pool is named by the database; its name goes into the file as text,
// never into a file's name.
TEST_F(LeaseBookTest, PoolsOfAnyName) {
    const std::vector<std::string> pools = {
        "a \"quoted\" pool", "x; DROP TABLE leases;", "../../etc/passwd", "пул №1", "a\\b/c:d*e?f", "\n\t",
    };
    std::set<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir_)) files.insert(entry.path().filename());
    {
        LeaseBook book;
        Open(book);
        std::int64_t first = 1;
        for (const std::string& pool : pools) {
            AddBlock(book, pool, first, first + 9);
            first += 100;
        }
    }
    LeaseBook book;
    Open(book);
    std::int64_t first = 1;
    for (const std::string& pool : pools) {
        SCOPED_TRACE(pool);
        EXPECT_EQ(book.Left(pool), 10);
        EXPECT_EQ(Take(book, pool), first);
        first += 100;
    }
    std::set<fs::path> after;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        if (entry.path().filename().string().rfind("holder-", 0) != 0) after.insert(entry.path().filename());
    }
    files.insert("leases.json");
    EXPECT_EQ(after, files) << "no file but the book's own";

    std::string reason;
    EXPECT_FALSE(book.AddBlock("", 1, 2, reason));
    EXPECT_FALSE(book.AddBlock("pool \xFF", 1, 2, reason));
    EXPECT_EQ(reason, "A pool's name must be UTF-8 text, not empty");
}

// A block that overlaps numbers held already would give a number to two
// devices.
TEST_F(LeaseBookTest, BlocksThatOverlapOrAreNoBlocksAreRefused) {
    LeaseBook book;
    Open(book);
    AddBlock(book, kPool, 10, 20);
    const std::int64_t taken = Take(book);  // 10
    GiveBack(book, Take(book));             // 11
    struct Case {
        std::int64_t first;
        std::int64_t last;
        bool added;
    };
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {20, 30, false},   // the block's last number
        {5, 10, false},    // a number taken
        {11, 11, false},   // a number given back
        {15, 16, false},   // inside the block
        {0, 100, false},   // around all of it
        {21, 30, true},
        {5, 9, true},
        {31, 30, false},   // no numbers
        {-1, 3, false},
        {kMax - 1, kMax, false},
        {kMax - 10, kMax - 1, true},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(book.AddBlock(kPool, c.first, c.last, reason), c.added) << c.first << ".." << c.last;
        if (!c.added) {
            EXPECT_FALSE(reason.empty());
        }
    }
    EXPECT_EQ(book.Left(kPool), 1 + 9 + 10 + 5 + 10);
    std::string reason;
    EXPECT_TRUE(book.AddBlock("other", 10, 20, reason)) << "another pool's numbers: " << reason;
    Settle(book, taken);
}

// The line waits for numbers when its pool has run dry: a block added ends
// the wait, as does a stop. Each wait is bounded by a stop after a generous
// while, so that a wait never ended fails instead of hanging.
TEST_F(LeaseBookTest, WaitForNumbersEndsWhenABlockComesOrOnAStop) {
    LeaseBook book;
    Open(book);
    const auto wait = [&](const std::function<void()>& meanwhile) {
        std::promise<bool> result;
        std::future<bool> got = result.get_future();
        std::jthread waiter([&](std::stop_token stop) { result.set_value(book.WaitForNumbers(kPool, minutes(10), stop)); });
        meanwhile();
        if (got.wait_for(seconds(60)) != std::future_status::ready) {
            waiter.request_stop();
            ADD_FAILURE() << "the wait did not end";
            return false;
        }
        return got.get();
    };
    EXPECT_TRUE(wait([&] { AddBlock(book, kPool, 1, 1); }));
    Settle(book, Take(book));
    EXPECT_FALSE(book.WaitForNumbers(kPool, milliseconds(1), {}));

    std::promise<bool> result;
    std::future<bool> got = result.get_future();
    std::jthread waiter([&](std::stop_token stop) { result.set_value(book.WaitForNumbers(kPool, minutes(10), stop)); });
    waiter.request_stop();
    ASSERT_EQ(got.wait_for(seconds(60)), std::future_status::ready);
    EXPECT_FALSE(got.get());
}

}  // namespace
}  // namespace veltra::records
