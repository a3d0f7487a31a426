// The main() of the test programs that have none of their own: as every program of the suite,
// it makes its application object before anything that works through Qt runs.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
