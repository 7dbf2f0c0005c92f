local n = 100000
local v = {}
local x = 1
for i = 1, n do x = (x * 75 + 74) & 65535; v[i] = x end
local buf = {}
for i = 1, n do buf[i] = v[i] end
local function msort(lo, hi)
  if hi - lo < 2 then return end
  local mid = (lo + hi) // 2
  msort(lo, mid)
  msort(mid, hi)
  local i, j, k = lo, mid, lo
  while k < hi do
    if j >= hi or (i < mid and v[i + 1] <= v[j + 1]) then buf[k + 1] = v[i + 1]; i = i + 1
    else buf[k + 1] = v[j + 1]; j = j + 1 end
    k = k + 1
  end
  for k = lo, hi - 1 do v[k + 1] = buf[k + 1] end
end
msort(0, n)
local ok = 1
for i = 2, n do if v[i - 1] > v[i] then ok = 0 end end
print(ok)
