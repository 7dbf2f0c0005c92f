-- 10^6 calls of a function with parameters, an optional one and locals.
local function f(a, b, c)
  c = c or 1
  local d = a + b
  local e = d * c
  return e - a
end
local s = 0
for i = 0, 999999 do s = s + f(i, 2) end
print(string.format("%d", s))
