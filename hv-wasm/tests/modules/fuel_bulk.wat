;; Bulk instructions cost fuel in proportion to their length, charged before they run: one
;; unit per 8 bytes of memory and per table element, besides the unit of the instruction.
;; The body's 16 instructions are charged at its entry, with the 800 / 8 = 100 of the fill
;; of constant length; the fill of 8000 bytes and the table fill of 50 elements, whose
;; lengths are not constants, charge 1000 and 50 as they run: 1166 in all.
(module
  (memory 16)
  (table 64 funcref)
  (func (export "_start") (local $n i32) (local $m i32)
    (local.set $n (i32.const 8000))
    (local.set $m (i32.const 50))
    (memory.fill (i32.const 0) (i32.const 1) (local.get $n))
    (memory.fill (i32.const 0) (i32.const 1) (i32.const 800))
    (table.fill 0 (i32.const 0) (ref.null func) (local.get $m))))
