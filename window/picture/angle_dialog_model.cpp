/*
 * Maps the free-rotation settings to the Rotate dialog's fields and back. Open fills both lists
 * from the fixed tables and selects the stored items. Ok checks the angle, then writes the angle,
 * the keep-size flag and the method numbers found in the tables at the selected positions.
 */
#include "window/picture/angle_dialog_model.h"

namespace window {

const std::array<AngleMethodItem, 7> kAngleInterpolations = {{
    {L"INTERPOL1", 1},
    {L"INTERPOL3", 3},
    {L"INTERPOL4", 4},
    {L"INTERPOL5", 5},
    {L"INTERPOL6", 6},
    {L"INTERPOL7", 7},
    {L"INTERPOL8", 8},
}};

const std::array<AngleMethodItem, 7> kAngleOverflows = {{
    {L"OWERFLOW1", 2},
    {L"OWERFLOW2", 2},
    {L"OWERFLOW3", 2},
    {L"OWERFLOW4", 4},
    {L"OWERFLOW5", 5},
    {L"OWERFLOW6", 6},
    {L"OWERFLOW7", 3},
}};

void AngleDlgModel::Open(const app::SettingsOptions& s, const TextLookup& texts) {
  angle = FormatDoubleField(static_cast<double>(s.freeAngle));
  keepSize = s.freeAngleKeepSize != 0;
  interpolation.Clear();
  int interpolationIndex = 0;
  for (const AngleMethodItem& item : kAngleInterpolations) {
    // The position is taken before the item is added, so it equals the table position. Example:
    // stored method 4 selects position 2.
    if (item.method == s.freeAngleInterpolation) interpolationIndex = interpolation.Count();
    interpolation.Add(texts.Get(item.key));
  }
  interpolation.Select(interpolationIndex);
  overflow.Clear();
  for (const AngleMethodItem& item : kAngleOverflows) overflow.Add(texts.Get(item.key));
  // The stored index tells the three background items apart.
  const int stored = s.freeAngleBackground;
  overflow.Select(stored >= 0 && stored < overflow.Count() ? stored : 0);
}

std::optional<FieldError> AngleDlgModel::Ok(app::SettingsOptions& s) const {
  double value = 0;
  if (auto e = ReadDoubleField(kAngle, angle, 0.0, 360.0, value)) return e;
  s.freeAngle = static_cast<uint16_t>(value);
  s.freeAngleKeepSize = keepSize ? 1 : 0;
  // A selection of -1 (nothing chosen) falls back to the first table item.
  const int i = interpolation.selection < 0 ? 0 : interpolation.selection;
  s.freeAngleInterpolation = kAngleInterpolations[static_cast<size_t>(i)].method;
  const int o = overflow.selection < 0 ? 0 : overflow.selection;
  // Both the list position and the table's method number are stored. Positions 0, 1 and 2 all
  // write method 2, so only freeAngleBackground tells them apart.
  s.freeAngleBackground = o;
  s.freeAngleOverflow = kAngleOverflows[static_cast<size_t>(o)].method;
  return std::nullopt;
}

}  // namespace window
