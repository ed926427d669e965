#include <gmock/gmock.h>

#include <map>
#include <numeric>

#include "tests/gk4nn/core/core_test.h"
#include "tests/support/operator_test.h"

namespace gk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Lists of "Record" kernels, each of which records its value when it runs.
class TasksTest : public CoreTest {
 protected:
  Tasks List(int first, int last) {
    Tasks tasks(ctx_);
    for (int value = first; value <= last; ++value) {
      auto layer = layer::Record::Make(RecordParameter{.ctx = ctx_, .value = value});
      EXPECT_EQ((*layer)({}, {}), 0);
      values_[layer->GetName()] = value;
      tasks.Add(std::move(layer), false);
    }
    return tasks;
  }
  // The value of the first kernel of each runtime task of the list's last run.
  std::vector<int> TaskStarts(const Tasks& tasks) {
    std::vector<int> starts;
    for (const TaskReport& report : tasks.Report()) starts.push_back(values_.at(report.name));
    return starts;
  }
  // A pipeline's list P: a model M of A = a1 a2 a3 and B = b1 b2, then a module C = c1 c2 (values 1 to 7).
  Tasks Joined() {
    Tasks m(ctx_);
    m.Append(List(1, 3));
    m.Append(List(4, 5));
    Tasks p(ctx_);
    p.Append(m);
    p.Append(List(6, 7));
    return p;
  }

  std::map<std::string, int> values_;
};

TEST_F(TasksTest, CutsTheKernelsIntoRuntimeTasksAtTheEndsOfJoinedUnits) {
  const struct {
    Tasks::BatchConfig batch;
    std::vector<int> starts;
  } kCases[] = {
      {{16, 0}, {1}},         {{16, 1}, {1, 6}}, {{16, 2}, {1, 4, 6}}, {{16, 3}, {1, 2, 3, 4, 5, 6, 7}},
      {{2, 1}, {1, 3, 5, 6}},
  };
  for (const auto& [batch, starts] : kCases) {
    SCOPED_TRACE(testing::Message() << batch.kernels_per_task << " " << batch.cut_level);
    Calls().clear();
    Tasks tasks = Joined();
    ASSERT_EQ(tasks.SetBatch(batch), 0);
    ASSERT_EQ(tasks.ExecuteSync(5000), 0);
    EXPECT_THAT(Calls(), ElementsAre(1, 2, 3, 4, 5, 6, 7));
    EXPECT_THAT(TaskStarts(tasks), ElementsAreArray(starts));
  }
  Calls().clear();
  Tasks unbatched = Joined();  // one kernel per runtime task
  ASSERT_EQ(unbatched.ExecuteSync(5000), 0);
  EXPECT_THAT(TaskStarts(unbatched), ElementsAre(1, 2, 3, 4, 5, 6, 7));
  ASSERT_EQ(unbatched.ExecuteSync(5000), 0);  // the kernels stay for another run
  EXPECT_THAT(Calls(), ElementsAre(1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7));
}

TEST_F(TasksTest, SplitPatternsSetTheCutLevelAndTheCountsOfTheNextTasks) {
  Tasks flat = List(1, 20);
  flat.SetSplit("1 6");
  ASSERT_EQ(flat.ExecuteSync(5000), 0);
  std::vector<int> each(20);
  std::iota(each.begin(), each.end(), 1);
  EXPECT_THAT(TaskStarts(flat), ElementsAreArray(each));

  const auto units = [&] {
    Tasks tasks(ctx_);
    tasks.Append(List(1, 10));
    tasks.Append(List(11, 20));
    return tasks;
  };
  Tasks deep = units();
  deep.SetSplit("1 6");
  ASSERT_EQ(deep.ExecuteSync(5000), 0);
  EXPECT_THAT(TaskStarts(deep), ElementsAre(1, 7, 11, 17));
  ASSERT_EQ(deep.ExecuteSync(5000), 0);  // the counts are spent, the last one stays
  EXPECT_THAT(TaskStarts(deep), ElementsAre(1, 7, 11, 17));

  Tasks empty_piece = units();
  empty_piece.SetSplit("1  6");  // a count of 0 takes one kernel
  ASSERT_EQ(empty_piece.ExecuteSync(5000), 0);
  EXPECT_THAT(TaskStarts(empty_piece), ElementsAre(1, 2, 8, 11, 17));

  Tasks reset = units();
  reset.SetSplit("1 6");
  EXPECT_EQ(reset.SetBatch({0, 0}), GK_INVALID_ARGUMENTS);
  EXPECT_EQ(reset.SetBatch({17, 0}), GK_INVALID_ARGUMENTS);
  ASSERT_EQ(reset.SetBatch({16, 1}), 0);  // empties the split list
  reset.SetSplit("");
  ASSERT_EQ(reset.ExecuteSync(5000), 0);
  EXPECT_THAT(TaskStarts(reset), ElementsAre(1, 11));
}

TEST_F(TasksTest, KeepsAFailureAndSyncsWhatWasNeverEnqueued) {
  Tasks idle(ctx_);
  EXPECT_EQ(idle.ExecuteAsync(), 0);
  EXPECT_EQ(idle.Sync(5000), 0);

  Tasks failed(ctx_, GK_NOT_BUILT);
  EXPECT_EQ(failed.Status(), -1);
  EXPECT_EQ(failed.Sync(5000), -1);
  EXPECT_EQ(failed.Append(Tasks(ctx_)), -1);  // an empty good list does not mend it
  EXPECT_EQ(failed.Status(), -1);
  EXPECT_LT(failed.ExecuteSync(5000), 0);

  Tasks good = List(1, 2);
  EXPECT_EQ(good.Append(Tasks(ctx_, GK_NOT_ENOUGH_SURFACE)), -1);
  EXPECT_EQ(good.Status(), -1);
  EXPECT_LT(good.ExecuteSync(5000), 0);
  EXPECT_THAT(Calls(), IsEmpty());

  Tasks running = List(1, 2);
  ASSERT_EQ(running.ExecuteAsync(), 0);
  EXPECT_EQ(running.Status(), 3);
  ASSERT_EQ(running.ExecuteAsync(), 0);  // runtime tasks gather until the next Sync
  EXPECT_EQ(running.Sync(5000), 0);
  EXPECT_EQ(running.Status(), 0);
  EXPECT_EQ(running.Report().size(), 4u);
  EXPECT_GE(running.Summary().host_ms, 0);
}

// The runtime tasks in flight are the enqueuing list's: a copy has none of them to wait for or destroy, a
// list copied onto keeps its own, and each runs its kernels anew.
TEST_F(TasksTest, ACopyOfAnEnqueuedListCarriesNoRunningTasks) {
  Tasks running = List(1, 2);
  ASSERT_EQ(running.ExecuteAsync(), 0);
  Tasks made = running;
  Tasks assigned = List(3, 3);
  ASSERT_EQ(assigned.ExecuteAsync(), 0);
  assigned = running;
  EXPECT_EQ(made.Sync(5000), 0);
  EXPECT_THAT(made.Report(), IsEmpty());
  EXPECT_EQ(assigned.Sync(5000), 0);
  EXPECT_EQ(assigned.Report().size(), 1u);
  EXPECT_EQ(running.Sync(5000), 0);
  EXPECT_EQ(running.Report().size(), 2u);
  EXPECT_EQ(made.ExecuteSync(5000), 0);
  EXPECT_EQ(assigned.ExecuteSync(5000), 0);
  EXPECT_THAT(Calls(), ElementsAre(1, 2, 3, 1, 2, 1, 2));
}

TEST_F(TasksTest, SplitMovesTheFirstKernelsIntoANewList) {
  Tasks tasks = List(1, 5);
  EXPECT_EQ(tasks.Split(0).Size(), 0u);
  EXPECT_EQ(tasks.Size(), 5u);
  Tasks head = tasks.Split(2);
  EXPECT_EQ(head.Size(), 2u);
  EXPECT_EQ(tasks.Size(), 3u);

  LogCapture log;
  EXPECT_EQ(tasks.Split(3).Size(), 3u);
  EXPECT_EQ(tasks.Size(), 0u);
  EXPECT_THAT(log.lines, ElementsAre("[ZOLT][WARNING] Split position overflow! pos 3 > size 3"));
  ASSERT_EQ(head.ExecuteSync(5000), 0);
  EXPECT_THAT(Calls(), ElementsAre(1, 2));
}

TEST(SplitStringTest, CutsAtEachDelimiterButATrailingOne) {
  using Pieces = std::vector<std::string>;
  EXPECT_EQ(SplitString("1 6", ' '), (Pieces{"1", "6"}));
  EXPECT_EQ(SplitString("a  b", ' '), (Pieces{"a", "", "b"}));
  EXPECT_EQ(SplitString("a b ", ' '), (Pieces{"a", "b"}));
  EXPECT_EQ(SplitString(" a", ' '), (Pieces{"", "a"}));
  EXPECT_EQ(SplitString("a b  ", ' '), (Pieces{"a", "b", ""}));
  EXPECT_EQ(SplitString("", ' '), Pieces{});
}

}  // namespace
}  // namespace gk::test
