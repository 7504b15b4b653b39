// The workbook structure comparison: everything but cells. Per pair of sheets present in
// both workbooks the layout, the sheet protection, the comments and the hyperlinks; for
// the workbook as a whole the VBA modules and project, the defined names, the workbook
// protection, the data connections and external links, the pivot tables and caches, and
// the charts, drawings and media. Every difference becomes one change record appended
// after the cell records.
#pragma once

#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/zip_reader.hpp"
#include "workbook/cell.hpp"
#include "xlsx_compare/comparison_rules.hpp"
#include "xlsx_compare/comparison_types.hpp"

namespace vemora {

// Fixed texts of the structure records.
namespace structure_text {
inline constexpr std::string_view kNone = "없음";
inline constexpr std::string_view kPresent = "있음";
inline constexpr std::string_view kSet = "설정됨";
inline constexpr std::string_view kWorkbookSheet = "(워크북)";
inline constexpr std::string_view kVbaSheet = "(VBA)";

inline constexpr std::string_view kLayoutCell = "시트 구조";
inline constexpr std::string_view kLayoutChanged =
    "행·열·병합·창 고정 또는 인쇄 구조가 변경되었습니다.";
inline constexpr std::string_view kSheetProtectionCell = "시트 보호";
inline constexpr std::string_view kSheetProtectionChanged = "시트 보호 설정이 변경되었습니다.";
inline constexpr std::string_view kCommentChanged = "주석 또는 메모가 변경되었습니다.";
inline constexpr std::string_view kHyperlinkChanged = "하이퍼링크 대상이 변경되었습니다.";
inline constexpr std::string_view kModuleChanged = "VBA 모듈 소스가 변경되었습니다.";
inline constexpr std::string_view kProjectCell = "VBA 프로젝트";
inline constexpr std::string_view kProjectChanged = "VBA 프로젝트가 변경되었습니다.";
inline constexpr std::string_view kNameChanged = "정의된 이름이 변경되었습니다.";
inline constexpr std::string_view kWorkbookProtectionCell = "워크북 보호";
inline constexpr std::string_view kWorkbookProtectionChanged = "워크북 보호 설정이 변경되었습니다.";
inline constexpr std::string_view kConnectionChanged =
    "데이터 연결 또는 외부 참조가 변경되었습니다.";
inline constexpr std::string_view kPivotChanged = "피벗 테이블 또는 캐시 구성이 변경되었습니다.";
inline constexpr std::string_view kVisualChanged = "차트·도형·이미지 객체가 변경되었습니다.";

inline constexpr std::string_view kConnectionCategory = "데이터 연결";
inline constexpr std::string_view kPivotCategory = "피벗 테이블";
inline constexpr std::string_view kVisualCategory = "시각 객체";
}  // namespace structure_text

// Compares the structure of two open packages over the sheet pairing (excluded pairs
// included; they and one-sided pairs are skipped here) and appends its records to
// `changes`, adding to the structure, comment and macro counters. `rules` may be nullptr.
// The first reader error ends the comparison with its text; the before side is always
// read first.
Status compare_workbook_structure(const zip::Archive& before_package,
                                  const zip::Archive& after_package,
                                  const std::vector<SheetEntry>& before_sheets,
                                  const std::vector<SheetEntry>& after_sheets,
                                  const std::vector<SheetPair>& pairs, const ComparisonRules* rules,
                                  ComparisonCounters& counters, std::vector<CellChange>& changes);

// Fingerprints the parts under `prefixes` in both packages and appends one "structure"
// record at "(워크북)" with `description` per part that differs, in part path order.
Status compare_part_maps(const zip::Archive& before_package, const zip::Archive& after_package,
                         const std::vector<std::string_view>& prefixes, std::string_view category,
                         std::string_view description, std::vector<CellChange>& changes);

}  // namespace vemora
