// The repair of output sets that a killed job left: what it does with a
// dead set in each state of its plan is the table in output_set.cpp.
#pragma once

#include <QByteArray>
#include <QString>

namespace sorvel {

// Repairs what dead sets left in `folder`; the lines naming what it could
// not put right or could not judge ("" when nothing).
QString RepairFolder(const QByteArray& folder);

}  // namespace sorvel
