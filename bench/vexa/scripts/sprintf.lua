-- 200000 formatted lines of mixed conversions.
local total = 0
for i = 0, 199999 do
  total = total + #string.format("%5d|%-8s|%.3f|%x", i, "item", i / 7, i)
end
print(total)
